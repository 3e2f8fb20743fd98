// The 24-bit bitmap file the converter writes: a 14-byte file header, a
// 40-byte information header, then width x height pixels of blue, green, red,
// bottom row first, rows unpadded (every output width makes them a multiple
// of 4 bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "rawconv/converter.h"

namespace zkm37::rawconv {

inline constexpr size_t kBitmapFileHeadersSize = 54;

// The two headers for a width x height picture, serialised.
std::array<uint8_t, kBitmapFileHeadersSize> BitmapFileHeaders(int width, int height);

// Creates (or replaces) the file at path with headers and pixels, through
// the safe-write helper: the bitmap is written beside the target and renamed
// over it only once complete, so a failed conversion leaves the old file as it
// was and never a truncated bitmap (a device such as /dev/null is written
// directly; a symbolic link is refused).
ConvertStatus WriteBitmapFile(const char* path, int width, int height, const uint8_t* pixels);

}  // namespace zkm37::rawconv
