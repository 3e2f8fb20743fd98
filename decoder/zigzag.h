// Zigzag order: the k-th coefficient of a block's code stream goes to natural
// (row-major) index kZigzag[k]. The table runs on to 128 entries, all 63 past
// the first 64, so that an AC run that overshoots the block still lands
// inside it; the decoder then fails the frame on the index test.
#pragma once

#include <array>
#include <cstdint>

namespace zkm37::decoder {

inline constexpr std::array<uint8_t, 128> kZigzag = [] {
  std::array<uint8_t, 128> zz{};
  constexpr uint8_t kFirst64[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  for (int k = 0; k < 128; ++k) zz[k] = k < 64 ? kFirst64[k] : 63;
  return zz;
}();

}  // namespace zkm37::decoder
