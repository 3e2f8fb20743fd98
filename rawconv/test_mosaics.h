// Mosaics for the tests that hold the fast pipelines to their references:
// noise, values of any size, smooth gradients, 8-bit levels and sharp edges.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace zkm37::rawconv::test_mosaics {

enum class Mosaic { kNoise10, kAnyValue, kSmooth, kEightBit, kEdges };

// width x height signed 16-bit samples, row by row; `size` values in all
// (at least width x height, the rest zero).
inline std::vector<int16_t> MakeMosaic(Mosaic kind, int width, int height, size_t size,
                                       std::mt19937& rng) {
  std::vector<int16_t> m(size);
  std::uniform_int_distribution<int> any(-32768, 32767), ten(0, 1023), byte(0, 255), noise(-6, 6);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      int v = 0;
      switch (kind) {
        case Mosaic::kNoise10:
          v = ten(rng);
          break;
        case Mosaic::kAnyValue:
          v = (c + r) % 3 == 0 ? any(rng) : ten(rng);
          break;
        case Mosaic::kSmooth:
          v = std::clamp(
              300 + (r * 700) / height + ((c % (width / 4)) - width / 8) / 2 + noise(rng), 0, 1023);
          break;
        case Mosaic::kEightBit:
          v = 4 * byte(rng);
          break;
        case Mosaic::kEdges:
          v = ((r / 7 + c / 5) % 3) * 400 + ((r * c) % 11) * 10;
          if ((c + 3 * r) % 97 < 4) v = 1023;
          break;
      }
      m[static_cast<size_t>(r * width + c)] = static_cast<int16_t>(v);
    }
  }
  return m;
}

}  // namespace zkm37::rawconv::test_mosaics
