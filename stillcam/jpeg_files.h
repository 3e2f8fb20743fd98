// JPEG files to and from 24-bit packed bitmap blocks (libjpeg-turbo).
//
// Pictures come out as bottom-up rows of blue, green, red, each row filled up
// to a multiple of 4 bytes; pictures are written with 2 x 2 chroma
// subsampling at quality 75. A damaged or cut-short JPEG is a failure, even
// where the library would only warn and fill the rest with grey.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "stillcam/bitmap_block.h"

namespace zkm37::stillcam {

// JPEG files larger than this are not read.
inline constexpr uint64_t kMaxJpegFileBytes = 64ull << 20;
// Pictures with a side above this, or more pixels than kMaxJpegPixels, are
// refused before anything is allocated.
inline constexpr uint32_t kMaxJpegSide = 16384;
inline constexpr uint64_t kMaxJpegPixels = 64ull << 20;
inline constexpr int kJpegQuality = 75;

// Decodes a JPEG file into a 24-bit packed bitmap block (no colour table);
// none, with `why`, when the file cannot be read or does not decode whole.
uint8_t* DecodeJpegFile(const char* fileName, std::string* why = nullptr);

// The same from JPEG bytes in memory; `blockBytes` receives the block's size
// (40 + image size).
uint8_t* DecodeJpegMemory(std::span<const uint8_t> jpeg, size_t* blockBytes,
                          std::string* why = nullptr);

// Encodes width x height bottom-up 24-bit rows (blue, green, red; each row
// filled up to a multiple of 4 bytes) as a JPEG file. The file appears whole
// or not at all.
bool EncodeJpegFile(const char* fileName, int32_t width, int32_t height, const uint8_t* pixels,
                    std::string* why = nullptr);

}  // namespace zkm37::stillcam
