// Bitmap files to and from packed bitmap blocks.
#pragma once

#include <cstdint>
#include <string>

#include "stillcam/bitmap_block.h"

namespace zkm37::stillcam {

// Bitmap files larger than this are not read.
inline constexpr uint64_t kMaxBitmapFileBytes = 256ull << 20;

// Reads a bitmap file into a packed bitmap block: everything after the 14-byte
// file header. None (with `why`) when the file cannot be read, does not start
// with "BM", or its information header and pixels do not fit what the file
// holds.
uint8_t* ReadBitmapFile(const char* fileName, std::string* why = nullptr);

// Writes a packed bitmap block as a bitmap file: "BM" file header, then the
// block's header, colour table and pixels. For an uncompressed bitmap the
// block's image size field is set to stride x height first. The file appears
// whole or not at all. False (with `why`) when the block's header is not 40
// bytes or the file cannot be written.
bool WriteBitmapFile(uint8_t* block, const char* fileName, std::string* why = nullptr);

}  // namespace zkm37::stillcam
