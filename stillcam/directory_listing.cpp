/*
 * Reads a raw camera listing as counts, entry numbers, names, types and lengths. Entry cuts one
 * 32-byte window out of the listing and the per-entry functions work on that window alone.
 * CountListing and EntryNumberOfItem both ask IsValidEntry what an item is, so item indexes from 0
 * up to the valid count always agree with it. CurrentEntryName yields the name that FileTypeOfName
 * classifies, while ItemName builds the display name from the same bytes; CleanName can follow
 * either. Nothing is kept between calls.
 */
#include "stillcam/directory_listing.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/byte_io.h"

namespace zkm37::stillcam {
namespace {

bool ExtensionIs(EntryBytes entry, const char (&ext)[4]) {
  // Compares three bytes and leaves out the literal's closing zero, because byte 11 of the entry
  // holds the attributes.
  return std::memcmp(entry.data() + 8, ext, 3) == 0;
}

// Length of the zero-terminated text at `offset`, not past the entry's end.
size_t TextLength(EntryBytes entry, size_t offset) {
  const uint8_t* begin = entry.data() + offset;
  const uint8_t* end = entry.data() + kEntrySize;
  return static_cast<size_t>(std::find(begin, end, 0) - begin);
}

}  // namespace

size_t EntryCount(std::span<const uint8_t> listing) {
  return listing.size() / kEntrySize;
}

// The caller must keep entryNumber below EntryCount; subspan does not check it.
EntryBytes Entry(std::span<const uint8_t> listing, size_t entryNumber) {
  return listing.subspan(entryNumber * kEntrySize).first<kEntrySize>();
}

bool IsValidEntry(EntryBytes entry) {
  return (entry[11] & kArchiveBit) != 0 && entry[0] != kDeletedEntry && EntryFileLength(entry) != 0;
}

uint32_t EntryFileLength(EntryBytes entry) {
  return LoadLe32(entry.data() + 28);
}

ListingCounts CountListing(std::span<const uint8_t> listing) {
  ListingCounts counts;
  const size_t n = EntryCount(listing);
  for (size_t i = 0; i < n; ++i) {
    const EntryBytes entry = Entry(listing, i);
    if (!IsValidEntry(entry)) continue;
    ++counts.valid;
    if (ExtensionIs(entry, "JPG"))
      ++counts.pictures;
    else if (ExtensionIs(entry, "AVI"))
      ++counts.clips;
    else if (ExtensionIs(entry, "WAV"))
      ++counts.sounds;
    else if (ExtensionIs(entry, "BAY"))
      ++counts.raw;
    else
      ++counts.others;
  }
  return counts;
}

int32_t EntryNumberOfItem(std::span<const uint8_t> listing, int32_t itemIndex) {
  if (itemIndex < 0) return -1;
  const size_t n = EntryCount(listing);
  int32_t seen = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!IsValidEntry(Entry(listing, i))) continue;
    if (seen == itemIndex) return static_cast<int32_t>(i);
    ++seen;
  }
  return -1;
}

EntryName CurrentEntryName(EntryBytes entry) {
  EntryName name{};
  size_t pos = 0;
  for (size_t i = 0; i < 8 && entry[i] != ' ' && entry[i] != 0; ++i) {
    name[pos++] = static_cast<char>(entry[i]);
  }
  // At most 8 + 1 + 3 = 12 characters are written, so the zero-filled array of 16 always keeps a
  // terminator.
  name[pos++] = '.';
  for (size_t i = 8; i < 11 && entry[i] != 0; ++i) name[pos++] = static_cast<char>(entry[i]);
  return name;
}

int16_t FileTypeOfName(const EntryName& name) {
  const std::string_view text(name.data(), strnlen(name.data(), name.size()));
  if (text.find(".AVI") != std::string_view::npos) return kTypeClip;
  if (text.find(".JPG") != std::string_view::npos) return kTypePicture;
  if (text.find(".BAY") != std::string_view::npos) return kTypeRawPicture;
  if (text.find(".WAV") != std::string_view::npos) return kTypeSound;
  return kTypeOther;
}

EntryName ItemName(EntryBytes entry) {
  EntryName name{};
  // One byte is held back so that the name stays zero-terminated however much is appended.
  const size_t capacity = name.size() - 1;
  size_t pos = 0;
  const auto append = [&](const void* text, size_t n) {
    n = std::min(n, capacity - pos);
    std::memcpy(name.data() + pos, text, n);
    pos += n;
  };
  const size_t first = TextLength(entry, 0);
  // In "PICT0001JPG " followed by a zero byte, first is 12 and 8 characters remain. Texts shorter
  // than 4 give 0, since the unsigned subtraction would otherwise wrap.
  append(entry.data(), first >= 4 ? first - 4 : 0);
  append(".", 1);
  const size_t second = TextLength(entry, 8);
  // The fourth byte compared is the attribute byte: 0x20 is also the code of a blank.
  if (second == 4 && std::memcmp(entry.data() + 8, "BAY ", 4) == 0) {
    append("BMP ", 4);
  } else {
    append(entry.data() + 8, second);
  }
  return name;
}

EntryName CleanName(const EntryName& name, bool* changed) {
  static constexpr std::string_view kPunctuation = "!#$%&'()-@^_`{}~ .";
  EntryName clean{};
  bool replaced = false;
  bool onlyDots = true;
  const size_t length = strnlen(name.data(), name.size() - 1);
  for (size_t i = 0; i < length; ++i) {
    const char c = name[i];
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || kPunctuation.find(c) != std::string_view::npos;
    clean[i] = allowed ? c : '_';
    replaced |= !allowed;
    if (clean[i] != '.' && clean[i] != ' ') onlyDots = false;
  }
  // A second pass is needed because only the whole name shows that nothing but dots and blanks is
  // there: ".." becomes "__", but "A.JPG" keeps its dot.
  if (onlyDots) {
    for (size_t i = 0; i < length; ++i) {
      if (clean[i] == '.') {
        clean[i] = '_';
        replaced = true;
      }
    }
  }
  if (changed) *changed = replaced;
  return clean;
}

uint32_t ItemLength(uint32_t fileLength) {
  // The sum is made in 64 bits because 0xFFFFFFFF + 511 would wrap in 32. Adding 511 and clearing
  // the low nine bits takes 513 to 1024 and leaves 512 alone.
  const uint64_t rounded = (uint64_t{fileLength} + 511) & ~uint64_t{511};
  return rounded > kMaxItemLength ? 0 : static_cast<uint32_t>(rounded);
}

int16_t ItemFileType(int16_t entryType, uint32_t itemLength) {
  if (entryType == kTypePicture && itemLength < kSmallPictureLimit) return kTypeSmallPicture;
  return entryType;
}

}  // namespace zkm37::stillcam
