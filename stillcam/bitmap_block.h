// Packed bitmap blocks: a 40-byte bitmap information header, the colour
// table (4 bytes an entry) and the pixel rows, bottom-up, each row filled up
// to a multiple of 4 bytes, all in one memory block.
//
// A block is one malloc() allocation, zero-filled when it is made; whoever
// receives one (an application, through the library's exports) frees it with
// free().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "common/bitmap.h"

namespace zkm37::stillcam {

// Blocks larger than this are refused (their image size must fit the
// header's 32-bit field with room to spare).
inline constexpr uint64_t kMaxBitmapBlockBytes = 0x40000000;  // 1 GiB

// What a block's header says about its layout, checked against the block's
// size. `pixelOffset` counts from the start of the block.
struct BitmapBlockLayout {
  BitmapInfoHeader header{};
  uint32_t colourEntries = 0;
  uint32_t stride = 0;
  uint32_t rows = 0;         // |height|
  uint64_t pixelOffset = 0;  // 40 + 4 x colour entries
  uint64_t imageBytes = 0;   // stride x rows, or the image size field when run-length coded
  uint64_t totalBytes = 0;   // pixelOffset + imageBytes
};

// Colour-table entries of a header: colours used when not 0, else 2, 16 or
// 256 for 1, 4 or 8 bits per pixel, else 0.
uint32_t ColourTableEntries(const BitmapInfoHeader& header);

// The layout of the block at `block` of `blockBytes` bytes: none unless it
// starts with a 40-byte information header (size field 40, planes 1, a width
// above 0, a height other than 0, 1, 4, 8, 16, 24 or 32 bits) whose colour
// table and pixel rows lie inside the block. `why` says what is wrong.
std::optional<BitmapBlockLayout> InspectBitmapBlock(const uint8_t* block, size_t blockBytes,
                                                    const char** why = nullptr);

// The layout of a block made by this library, whose size is what its header
// says (no size to check against).
std::optional<BitmapBlockLayout> InspectOwnBitmapBlock(const uint8_t* block);

// A blank block of width x height at 1, 4, 8 or 24 bits per pixel, with the
// given resolutions (pixels per metre); none for other depths, sizes of 0 or
// below, or a block above kMaxBitmapBlockBytes.
uint8_t* CreateBitmapBlock(int32_t width, int32_t height, uint16_t bitsPerPixel,
                           int32_t xPelsPerMeter, int32_t yPelsPerMeter);

// A new block of newWidth x newHeight with the picture of an 8- or 24-bit
// block, resampled bilinearly (the 8-bit colour table is copied and the
// palette index interpolated like a channel); none for other depths or sizes.
uint8_t* ScaleBitmap(const uint8_t* block, int32_t newWidth, int32_t newHeight);

// Frees a block (free()).
struct BitmapBlockFree {
  void operator()(uint8_t* block) const { std::free(block); }
};
using UniqueBitmapBlock = std::unique_ptr<uint8_t, BitmapBlockFree>;

}  // namespace zkm37::stillcam
