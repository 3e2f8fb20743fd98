/*
 * Works out where the header, colour table and pixel rows of a packed bitmap block lie, and
 * creates and resamples blocks on that basis. Layout holds the shared checks and arithmetic:
 * InspectBitmapBlock also compares the result with the real buffer size, while
 * InspectOwnBitmapBlock takes the header at its word and so needs a block already known to match
 * it. CreateBitmapBlock passes its header through Layout before it allocates; ScaleBitmap inspects
 * the source, creates the target and then fills its rows. Nothing is kept between calls.
 */
#include "stillcam/bitmap_block.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace zkm37::stillcam {
namespace {

bool KnownDepth(uint16_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;

std::optional<BitmapBlockLayout> Layout(const BitmapInfoHeader& header, const char** why) {
  auto fail = [&](const char* reason) -> std::optional<BitmapBlockLayout> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (header.headerSize != sizeof(BitmapInfoHeader)) {
    return fail("the information header is not 40 bytes");
  }
  if (header.planes != 1) return fail("the bitmap does not have one plane");
  if (!KnownDepth(header.bitCount)) return fail("the bits per pixel are not 1, 4, 8, 16, 24 or 32");
  // INT32_MIN has no positive counterpart in 32 bits, so negating it for the row count below would
  // overflow. Other negative heights pass and give |height| rows.
  if (header.width <= 0 || header.height == 0 || header.height == INT32_MIN) {
    return fail("the width or height is 0 or below");
  }
  BitmapBlockLayout layout;
  layout.header = header;
  layout.colourEntries = ColourTableEntries(header);
  layout.rows = static_cast<uint32_t>(header.height < 0 ? -header.height : header.height);
  // Rounds the row up to whole 32-bit words: 101 pixels at 24 bits are 2424 bits, (2424 + 31) / 32
  // = 76 words, 304 bytes. The product is taken in 64 bits because a large width times 32 does not
  // fit in 32.
  const uint64_t stride =
      (uint64_t{static_cast<uint32_t>(header.width)} * header.bitCount + 31) / 32 * 4;
  // Must come before the narrowing to 32 bits. It also keeps stride x rows inside 64 bits, at most
  // 2^30 x 2^31.
  if (stride > kMaxBitmapBlockBytes) return fail("the rows are too long");
  layout.stride = static_cast<uint32_t>(stride);
  layout.pixelOffset = sizeof(BitmapInfoHeader) + 4 * uint64_t{layout.colourEntries};
  const bool runLength = header.compression == kBiRle8 || header.compression == kBiRle4;
  // Run-length coded rows have no fixed length, so only the header's own size field can tell how
  // many bytes they take.
  layout.imageBytes = runLength ? header.imageSize : stride * layout.rows;
  layout.totalBytes = layout.pixelOffset + layout.imageBytes;
  if (layout.totalBytes > kMaxBitmapBlockBytes) return fail("the bitmap is too large");
  return layout;
}

// Copies the header out, so the block's address needs no particular alignment.
BitmapInfoHeader HeaderOf(const uint8_t* block) {
  BitmapInfoHeader header;
  std::memcpy(&header, block, sizeof header);
  return header;
}

}  // namespace

uint32_t ColourTableEntries(const BitmapInfoHeader& header) {
  if (header.colorsUsed != 0) return header.colorsUsed;
  switch (header.bitCount) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    default:
      return 0;
  }
}

std::optional<BitmapBlockLayout> InspectBitmapBlock(const uint8_t* block, size_t blockBytes,
                                                    const char** why) {
  if (block == nullptr || blockBytes < sizeof(BitmapInfoHeader)) {
    if (why) *why = "the bitmap is shorter than its 40-byte information header";
    return std::nullopt;
  }
  auto layout = Layout(HeaderOf(block), why);
  if (layout && layout->totalBytes > blockBytes) {
    if (why) *why = "the bitmap's pixels run past the end of the file";
    return std::nullopt;
  }
  return layout;
}

std::optional<BitmapBlockLayout> InspectOwnBitmapBlock(const uint8_t* block) {
  if (block == nullptr) return std::nullopt;
  return Layout(HeaderOf(block), nullptr);
}

uint8_t* CreateBitmapBlock(int32_t width, int32_t height, uint16_t bitsPerPixel,
                           int32_t xPelsPerMeter, int32_t yPelsPerMeter) {
  // Layout accepts these two depths, so they have to be turned away here.
  if (bitsPerPixel == 16 || bitsPerPixel == 32) return nullptr;
  BitmapInfoHeader header{};
  header.headerSize = sizeof(BitmapInfoHeader);
  header.width = width;
  header.height = height;
  header.planes = 1;
  header.bitCount = bitsPerPixel;
  header.compression = kBiRgb;
  header.xPelsPerMeter = xPelsPerMeter;
  header.yPelsPerMeter = yPelsPerMeter;
  // Layout would take a negative height as a row count, but new blocks are bottom-up only.
  if (height <= 0) return nullptr;
  auto layout = Layout(header, nullptr);
  if (!layout) return nullptr;
  // These fields depend on the layout, which was computed with colorsUsed still 0 so that the
  // table size follows from the depth, such as 256 entries for 8 bits.
  header.imageSize = static_cast<uint32_t>(layout->imageBytes);
  header.colorsUsed = layout->colourEntries;
  header.colorsImportant = layout->colourEntries;
  auto* block = static_cast<uint8_t*>(std::calloc(1, layout->totalBytes));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &header, sizeof header);
  return block;
}

uint8_t* ScaleBitmap(const uint8_t* block, int32_t newWidth, int32_t newHeight) {
  const auto source = InspectOwnBitmapBlock(block);
  if (!source || source->header.compression != kBiRgb || source->header.height < 0) {
    return nullptr;
  }
  const uint16_t bits = source->header.bitCount;
  if (bits != 8 && bits != 24) return nullptr;
  // Held by a smart pointer so that an early return frees the new block; release() at the end
  // hands it to the caller.
  UniqueBitmapBlock scaled(CreateBitmapBlock(
      newWidth, newHeight, bits, source->header.xPelsPerMeter, source->header.yPelsPerMeter));
  if (!scaled) return nullptr;
  const auto target = *InspectOwnBitmapBlock(scaled.get());
  if (bits == 8) {
    // The target table has 256 entries. A source with fewer leaves the rest zero, and entries
    // above 256 are dropped because no 8-bit index reaches them.
    const uint32_t entries = std::min<uint32_t>(source->colourEntries, 256);
    std::memcpy(scaled.get() + sizeof(BitmapInfoHeader), block + sizeof(BitmapInfoHeader),
                4 * size_t{entries});
  }

  const int channels = bits / 8;
  const int64_t sourceWidth = source->header.width;
  const int64_t sourceHeight = source->rows;
  const uint8_t* in = block + source->pixelOffset;
  uint8_t* out = scaled.get() + target.pixelOffset;
  auto at = [&](int64_t x, int64_t y, int c) {
    return static_cast<double>(in[y * source->stride + x * channels + c]);
  };
  for (int64_t i = 0; i < newHeight; ++i) {
    // Maps the target row to a source position measured from the top-left sample, not from pixel
    // centres: going from 2 rows to 4, row 3 lands at 3 x 2 / 4 = 1.5, so y0 = 1 and fy = 0.5.
    const double y = static_cast<double>(i) * static_cast<double>(sourceHeight) / newHeight;
    const int64_t y0 = static_cast<int64_t>(y);
    const double fy = y - static_cast<double>(y0);
    uint8_t* row = out + i * target.stride;
    for (int64_t j = 0; j < newWidth; ++j) {
      const double x = static_cast<double>(j) * static_cast<double>(sourceWidth) / newWidth;
      const int64_t x0 = static_cast<int64_t>(x);
      const double fx = x - static_cast<double>(x0);
      // On the last column or the last row both neighbours fall back to the sample itself, which
      // keeps reads inside the picture. Blending then stops in both directions, so the last column
      // is not blended between rows either.
      const bool inside = x0 + 1 < sourceWidth && y0 + 1 < sourceHeight;
      const int64_t x1 = inside ? x0 + 1 : x0;
      const int64_t y1 = inside ? y0 + 1 : y0;
      for (int c = 0; c < channels; ++c) {
        const double p00 = at(x0, y0, c);
        const double p10 = at(x1, y0, c);
        const double p01 = at(x0, y1, c);
        const double p11 = at(x1, y1, c);
        const double top = p00 + fx * (p10 - p00);
        const double bottom = p01 + fx * (p11 - p01);
        // The added 0.5 turns the truncating cast into rounding. A blend of bytes stays within 0
        // to 255, so the sum is at most 255.5 and still fits.
        const double value = top + (bottom - top) * fy + 0.5;
        row[j * channels + c] = static_cast<uint8_t>(value);
      }
    }
  }
  return scaled.release();
}

}  // namespace zkm37::stillcam
