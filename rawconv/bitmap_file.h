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

// Creates (or replaces) the file at path and writes headers and pixels, all
// at once: a file that cannot be written in full leaves the old one as it was
// and no truncated bitmap behind; a device is written in place.
ConvertStatus WriteBitmapFile(const char* path, int width, int height, const uint8_t* pixels);

}  // namespace zkm37::rawconv
