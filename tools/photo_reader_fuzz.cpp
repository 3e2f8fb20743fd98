// Feeds arbitrary bytes to the photograph reader of `zkm37 bmp2raw`.
#include <cstdint>
#include <span>
#include <string>

#include "common/fuzz_target.h"
#include "tools/photo_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zkm37::tools::RgbPicture picture;
  std::string why;
  if (zkm37::tools::ReadPhoto(std::span<const uint8_t>(data, size), &picture, &why)) {
    // Touch every pixel the reader says it made.
    volatile uint32_t sum = 0;
    for (uint8_t v : picture.rgb) sum = sum + v;
    if (picture.width <= 64 && picture.height <= 64) {
      const auto fitted = zkm37::tools::FitPicture(picture, 8, 6);
      for (uint8_t v : fitted.rgb) sum = sum + v;
    }
  }
  return 0;
}
