// Feeds arbitrary bytes to the picture file reader (PPM, PGM, PNG, JPEG).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/fuzz_target.h"
#include "emulator/video/picture_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zkm37::emulator;
  RgbImage image;
  std::string why;
  const bool ok = DecodePicture(std::span<const uint8_t>(data, size), image, &why, 512);
  if (ok) {
    if (image.width == 0 || image.height == 0 || image.width > 512 || image.height > 512 ||
        image.rgb.size() != size_t{image.width} * image.height * 3) {
      __builtin_trap();
    }
    // Every pixel is read, so uninitialised output would show.
    unsigned sum = 0;
    for (uint8_t v : image.rgb) sum += v;
    if (sum == 0xFFFFFFFFu) __builtin_trap();
  } else if (why.empty()) {
    __builtin_trap();
  }
  return 0;
}
