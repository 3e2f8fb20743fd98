// Reading a photograph for `zkm37 bmp2raw`: an uncompressed 24- or 32-bit
// bitmap file or a JPEG file, into 8-bit RGB pixels, and fitting it to a size.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zkm37::tools {

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // row by row from the top, red, green, blue
};

// Decodes a bitmap ("BM", uncompressed 24 or 32 bits, either row order) or a
// JPEG. False with a reason for anything else, a damaged file or a picture
// larger than 16384 on a side or 50 million pixels.
bool ReadPhoto(std::span<const uint8_t> bytes, RgbPicture* out, std::string* why);

// The largest photograph file worth reading: 50 million 32-bit pixels, their
// row padding and headers.
inline constexpr uint64_t kMaxPhotoFileBytes = 256u << 20;

// The centre of the picture with the aspect ratio of width x height, scaled to
// that size (averaging when shrinking, bilinear when enlarging).
RgbPicture FitPicture(const RgbPicture& in, int width, int height);

}  // namespace zkm37::tools
