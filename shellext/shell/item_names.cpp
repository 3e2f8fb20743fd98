/*
 * Converts item names between UTF-8 strings and the zero-terminated UTF-16LE list that a shell
 * hands over. Encoding splits each name into code points and writes them as 16-bit units; decoding
 * joins the units and appends them as UTF-8. Malformed bytes and lone surrogates become U+FFFD,
 * whereas a damaged list structure makes decoding fail with no names left.
 */
#include "shellext/shell/shell.h"

namespace zkm37::shell {
namespace {

void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The code points of a UTF-8 text; a malformed byte counts as U+FFFD.
std::vector<uint32_t> CodePoints(const std::string& text) {
  std::vector<uint32_t> codes;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t code = lead;
    bool good = true;
    // The lead byte gives the number of continuation bytes and the first payload bits. For E2 82
    // AC, 0xE2 leaves 0x02 with two to follow, and the loop takes it to 0x82 and then 0x20AC. 0xC0
    // and 0xC1 are left out because they could start only overlong forms.
    if (lead >= 0xC2 && lead < 0xE0) {
      extra = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      extra = 2;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      extra = 3;
      code = lead & 0x07;
    } else if (lead >= 0x80) {
      good = false;
    }
    // Must come before the loop, which reads up to text[i + extra].
    good = good && i + extra < text.size();
    for (size_t k = 1; good && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) good = false;
      code = (code << 6) | (next & 0x3F);
    }
    if (!good || (code >= 0xD800 && code < 0xE000)) {
      codes.push_back(0xFFFD);
      // Skips a single byte, so a valid character right after a broken lead byte is still read.
      ++i;
      continue;
    }
    codes.push_back(code);
    i += extra + 1;
  }
  return codes;
}

void PutUnit(uint32_t unit, std::vector<uint8_t>* out) {
  out->push_back(static_cast<uint8_t>(unit & 0xFF));
  out->push_back(static_cast<uint8_t>(unit >> 8));
}

}  // namespace

std::vector<uint8_t> EncodeItemNames(const std::vector<std::string>& names) {
  std::vector<uint8_t> bytes;
  for (const std::string& name : names) {
    for (uint32_t code : CodePoints(name)) {
      if (code == 0) continue;  // a name cannot hold its own terminator
      if (code >= 0x10000) {
        // U+1F4F7 less 0x10000 is 0xF4F7; its top bits 0x3D and low ten bits 0xF7 give the pair
        // D83D DCF7.
        code -= 0x10000;
        PutUnit(0xD800 | (code >> 10), &bytes);
        PutUnit(0xDC00 | (code & 0x3FF), &bytes);
      } else {
        PutUnit(code, &bytes);
      }
    }
    PutUnit(0, &bytes);
  }
  // With no names this is the whole output: two zero bytes.
  PutUnit(0, &bytes);
  return bytes;
}

bool DecodeItemNames(const std::vector<uint8_t>& bytes, std::vector<std::string>* names) {
  names->clear();
  if (bytes.size() % 2 != 0) return false;
  const size_t units = bytes.size() / 2;
  auto unitAt = [&](size_t i) { return uint32_t{bytes[2 * i]} | uint32_t{bytes[2 * i + 1]} << 8; };
  std::string current;
  bool empty = true;
  for (size_t i = 0; i < units; ++i) {
    uint32_t unit = unitAt(i);
    if (unit == 0) {
      if (empty) return true;  // the empty string that ends the list
      names->push_back(std::move(current));
      current.clear();
      empty = true;
      continue;
    }
    empty = false;
    // i + 1 < units has to be tested before unitAt(i + 1), or a high surrogate in the last unit
    // would read past the end.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units && unitAt(i + 1) >= 0xDC00 &&
        unitAt(i + 1) < 0xE000) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      unit = 0xFFFD;
    }
    AppendUtf8(unit, &current);
  }
  // The units ran out before the ending empty string, so names already gathered are dropped.
  names->clear();
  return false;
}

HRESULT ItemNamesObject::GetData(const std::string& format, std::vector<uint8_t>* bytes) {
  if (!bytes) return E_INVALIDARG;
  if (format != kItemNamesFormat) return E_INVALIDARG;
  *bytes = EncodeItemNames(names_);
  return S_OK;
}

}  // namespace zkm37::shell
