/*
 * Builds raw still images from RGB pixels by running the conversion's tone step backwards.
 * MakeRawImageFor picks the route from a PipelineRow: it takes a mosaic through the inverse of the
 * 10-bit or the 8-bit tone table, then hands the levels to the writer for that header layout.
 * Header bytes, block size and odd-row pair order must agree with what LoadFromMemory,
 * PrepareHeader and PrepareSamples expect, so both sides have to change together.
 */
#include "rawconv/raw_encoder.h"

#include <algorithm>

#include "common/byte_io.h"
#include "common/raw_still.h"
#include "rawconv/colour_params.h"
#include "rawconv/tables.h"

namespace zkm37::rawconv {

// Values are masked or cut to their field width, not range-checked, so a field outside its
// documented range wraps silently. Bytes that are not set stay zero.
std::array<uint8_t, 1024> MakeLongHeader(const LongHeaderFields& f, uint32_t storedSize) {
  std::array<uint8_t, 1024> h{};
  StoreLe32(h.data() + rawstill::kLongStoredSizeOffset, storedSize);
  for (size_t k = 0; k < 4; ++k) {
    h[7 + k] = static_cast<uint8_t>(f.offset[k]);
    h[11 + k] = static_cast<uint8_t>(f.gain[k] & 0xFF);
    // Bit 8 of the four gains is gathered in byte 15, first gain highest: gain[0] = 256 stores 0
    // in byte 11 and sets bit 3 here.
    if (f.gain[k] & 0x100) h[15] = static_cast<uint8_t>(h[15] | (1 << (3 - k)));
  }
  for (size_t i = 0; i < 9; ++i) {
    const int m = f.matrix[i] & 0x1FF;  // 9-bit two's complement
    h[16 + i] = static_cast<uint8_t>(m & 0xFF);
    if (m & 0x100) {
      // Byte 25 has room for the top bits of eight entries; the ninth goes to bit 0 of byte 26. An
      // entry of -1 becomes 0x1FF, that is 0xFF plus its top bit.
      if (i < 8) {
        h[25] = static_cast<uint8_t>(h[25] | (1 << i));
      } else {
        h[26] = static_cast<uint8_t>(h[26] | 1);
      }
    }
  }
  h[27] = static_cast<uint8_t>(f.blackByte);
  h[28] = static_cast<uint8_t>(f.brightness);
  h[29] = static_cast<uint8_t>(f.contrast);
  h[30] = static_cast<uint8_t>(f.saturation);
  h[31] = static_cast<uint8_t>(f.hue & 0xFF);
  // The top two of the ten hue bits sit in bits 7 and 6: hue 720 (0x2D0) gives 0xD0 in byte 31 and
  // 0x80 here.
  h[32] = static_cast<uint8_t>(((f.hue >> 8) & 3) << 6);
  h[39] = static_cast<uint8_t>(f.highlightByte);
  return h;
}

std::vector<uint8_t> MakeLongRawImage(const LongHeaderFields& fields,
                                      std::span<const uint16_t> samples, bool eightBit) {
  // The stored size follows the span, so the caller must pass a full block for the result to match
  // a row's accepted sizes.
  const uint32_t stored = static_cast<uint32_t>(samples.size() * (eightBit ? 1 : 2));
  const auto header = MakeLongHeader(fields, stored);
  std::vector<uint8_t> out(header.begin(), header.end());
  out.resize(header.size() + stored);
  uint8_t* p = out.data() + header.size();
  for (uint16_t s : samples) {
    if (eightBit) {
      *p++ = static_cast<uint8_t>(std::min<int>(s >> 2, 255));
    } else {
      StoreLe16(p, s);
      p += 2;
    }
  }
  return out;
}

// The binary search relies on the tone table never decreasing. Where several levels share a tone
// value the lowest is returned, and a value above the whole table gives 1023.
int LinearLevelForTone(int value) {
  const auto& tone = ToneTable();
  const auto it = std::lower_bound(tone.begin(), tone.end(), static_cast<int16_t>(value));
  return it == tone.end() ? 1023 : static_cast<int>(it - tone.begin());
}

namespace {

// Expects three bytes for each of the width x height pixels. Both kinds of green site read channel
// 1, and the other two channels at a site are dropped.
std::vector<uint16_t> Mosaic(std::span<const uint8_t> rgb, int width, int height, int phase,
                             const std::array<uint16_t, 256>& level) {
  std::vector<uint16_t> mosaic(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const size_t at =
          static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(c);
      const SiteKind kind = KindAt(phase, r, c);
      const size_t channel = kind == kRed ? 0 : kind == kBlue ? 2 : 1;
      mosaic[at] = level[rgb[at * 3 + channel]];
    }
  }
  return mosaic;
}

constexpr int kOldWidth = 640, kOldHeight = 480;

// The 8-bit 640x480 block as the camera stores it: the two samples of each
// pair in every odd row exchanged.
void StoreEightBitBlock(std::span<const uint16_t> levels8, uint8_t* out) {
  for (int r = 0; r < kOldHeight; ++r) {
    for (int c = 0; c < kOldWidth; ++c) {
      // Flipping the lowest column bit exchanges neighbours: in row 1, column 0 takes sample 1 and
      // column 1 takes sample 0. The exchange is its own inverse, which is how PrepareSamples
      // undoes it.
      const int from = r % 2 ? (c ^ 1) : c;
      out[static_cast<size_t>(r * kOldWidth + c)] = static_cast<uint8_t>(
          std::min<int>(levels8[static_cast<size_t>(r * kOldWidth + from)], 255));
    }
  }
}

}  // namespace

std::vector<uint16_t> MosaicFromRgb(std::span<const uint8_t> rgb, int width, int height,
                                    int phase) {
  // The inverse is worked out once for the 256 possible inputs, so no search is needed per pixel.
  std::array<uint16_t, 256> level{};
  for (int v = 0; v < 256; ++v) {
    // 8-bit v stands for the 10-bit tone value 4v.
    level[static_cast<size_t>(v)] = static_cast<uint16_t>(LinearLevelForTone(4 * v));
  }
  return Mosaic(rgb, width, height, phase, level);
}

std::vector<uint16_t> MosaicFromRgb8(std::span<const uint8_t> rgb, int width, int height,
                                     int phase) {
  const auto& tone = Tone8Table();
  std::array<uint16_t, 256> level{};
  for (int v = 0; v < 256; ++v) {
    const auto it = std::lower_bound(tone.begin(), tone.end(), static_cast<uint8_t>(v));
    level[static_cast<size_t>(v)] =
        static_cast<uint16_t>(it == tone.end() ? 255 : it - tone.begin());
  }
  return Mosaic(rgb, width, height, phase, level);
}

std::vector<uint8_t> MakeShortRawImage(std::span<const uint16_t> levels8, bool eightBit) {
  const uint32_t stored = eightBit ? rawstill::kSize640x480x8 : rawstill::kSize640x480x16;
  // A 16-bit block gets the long header's total although its samples start after the short header,
  // because the row accepts only that length. The difference is left as zero bytes at the end.
  std::vector<uint8_t> out(
      eightBit ? rawstill::kShortHeaderSize + stored : rawstill::kLongHeaderSize + stored, 0);
  StoreLe32(out.data() + rawstill::kShortStoredSizeOffset, stored);
  for (size_t k = 0; k < 4; ++k) out[9 + k] = 64;  // unit gains
  for (size_t i : {13u, 17u, 21u}) out[i] = 16;    // identity matrix
  uint8_t* p = out.data() + rawstill::kShortHeaderSize;
  if (eightBit) {
    StoreEightBitBlock(levels8, p);
  } else {
    for (uint16_t v : levels8) {
      // PrepareSamples shifts right by 2, so the level comes back exactly: 200 is stored as 800
      // and read as 200.
      StoreLe16(p, static_cast<uint16_t>(4 * std::min<int>(v, 255)));
      p += 2;
    }
  }
  return out;
}

std::vector<uint8_t> MakeOlderLongRawImage(std::span<const uint16_t> samples, bool eightBit) {
  const uint32_t stored = eightBit ? rawstill::kSize640x480x8 : rawstill::kSize640x480x16;
  // Sized for 16-bit samples even when they are 8-bit, since kTotals640 pairs the long header only
  // with that length. The stored size field still gives the true block size.
  std::vector<uint8_t> out(rawstill::kLongHeaderSize + rawstill::kSize640x480x16, 0);
  StoreLe32(out.data() + rawstill::kLongStoredSizeOffset, stored);
  for (size_t k = 0; k < 4; ++k) out[11 + k] = 64;  // unit gains
  for (size_t i : {16u, 20u, 24u}) out[i] = 16;     // identity matrix
  out[27] = 32;                                     // contrast 1.0
  out[28] = 32;                                     // saturation 1.0
  uint8_t* p = out.data() + rawstill::kLongHeaderSize;
  if (eightBit) {
    std::vector<uint16_t> levels8(samples.size());
    // The two lowest bits are lost here: 1023 is stored as 255, which a 10-bit pipeline widens to
    // 1020.
    for (size_t i = 0; i < samples.size(); ++i) levels8[i] = static_cast<uint16_t>(samples[i] >> 2);
    StoreEightBitBlock(levels8, p);
  } else {
    for (uint16_t v : samples) {
      StoreLe16(p, v);
      p += 2;
    }
  }
  return out;
}

}  // namespace zkm37::rawconv

namespace zkm37::rawconv {

std::vector<uint8_t> MakeRawImageFor(const PipelineRow& row, std::span<const uint8_t> rgb,
                                     bool eightBit) {
  const int w = row.sampleWidth(), h = row.sampleHeight();
  // The rows with a 1024x768 block are the ones that use the current long layout; the rest use the
  // older cameras' layouts.
  if (w == 1024) {
    return MakeLongRawImage(LongHeaderFields{}, MosaicFromRgb(rgb, w, h, row.phase), eightBit);
  }
  if (row.pipeline == Pipeline::k640Short || row.pipeline == Pipeline::k800) {
    std::vector<uint16_t> levels = MosaicFromRgb8(rgb, w, h, row.phase);
    if (row.header == HeaderLayout::kShort) return MakeShortRawImage(levels, eightBit);
    // The long header of the 800 pipeline: 16-bit samples are read >> 2,
    // and its saturation byte 29 is about 1.0.
    for (auto& v : levels) v = static_cast<uint16_t>(4 * v);
    // The factor of 4 cancels for both sample widths: a level of 200 becomes 800, which is either
    // stored as 200 or shifted back to 200 by PrepareSamples.
    std::vector<uint8_t> image = MakeOlderLongRawImage(levels, eightBit);
    image[28] = 29;
    return image;
  }
  return MakeOlderLongRawImage(MosaicFromRgb(rgb, w, h, row.phase), eightBit);
}

}  // namespace zkm37::rawconv
