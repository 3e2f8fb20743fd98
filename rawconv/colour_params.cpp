/*
 * Decodes fixed byte positions of a long header into colour parameters, joining split ninth bits
 * and scaling 8-bit levels to 10-bit ones.
 */
#include "rawconv/colour_params.h"

#include "rawconv/tables.h"

namespace zkm37::rawconv {

ColourParams ReadLongHeaderParams(std::span<const uint8_t, 1024> h) {
  ColourParams p;
  p.level.black = 4 * h[27];
  for (int k = 0; k < 4; ++k) {
    p.level.offset[static_cast<size_t>(k)] = static_cast<int8_t>(h[7 + static_cast<size_t>(k)]);
    const int ninth = (h[15] >> (3 - k)) & 1;
    p.level.gain[static_cast<size_t>(k)] = h[11 + static_cast<size_t>(k)] + 256 * ninth;
  }
  for (int i = 0; i < 9; ++i) {
    const int ninth = i < 8 ? (h[25] >> i) & 1 : h[26] & 1;
    int m = h[16 + static_cast<size_t>(i)] + 256 * ninth;
    // Stored 496 (0x1F0) becomes 496 - 512 = -16.
    if (m > 255) m -= 512;
    p.matrix[static_cast<size_t>(i)] = m;
  }
  p.highlight = 4 * h[39];
  p.brightness = 2 * static_cast<int8_t>(h[28]);
  p.contrast = h[29];
  p.saturation = h[30];
  // The largest stored angle, 255 + 256 * 3 = 1023, wraps to 303.
  p.hue = (h[31] + 256 * ((h[32] >> 6) & 3)) % kHueSteps;
  return p;
}

}  // namespace zkm37::rawconv
