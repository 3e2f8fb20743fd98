// Finishing, the plain reference: cored luminance sharpening, the 5/4
// quadratic enlargement and the conversion to bitmap pixels.
#pragma once

#include <array>
#include <cstdint>

#include "rawconv/reference_colour.h"

namespace zkm37::rawconv::reference {

// Cored sharpening: high-pass magnitudes up to `threshold` are left alone,
// larger ones (limited to `limit` only for choosing the gain) are added back
// with gain ((a - low) / (limit - threshold)) * (high - low) + low quarters.
struct Sharpening {
  int limit;
  int threshold;
  int high;
  int low;
};
inline constexpr Sharpening kSharpening1280{100, 30, 4, 3};
inline constexpr Sharpening kSharpening1024{100, 30, 3, 2};

// The gain in quarters for a high-pass value d.
int SharpeningGain(int d, const Sharpening& s);

// 8. L2 = clamp(L + ((g x d) >> 2), 0, 1023) with d the sum of a vertical and
// a horizontal high-pass, each centred half a site before the output site.
void SharpenLuminance(const int16_t* luma, int16_t* sharpened, PlaneSize size, const Sharpening& s);

// The 5/4 enlargement maps output position k to source centre p(k) and phase
// f(k) (1/65536 units): p(0) = 0, p(k) = p(k-1) + step[k mod 5].
inline constexpr std::array<int, 5> kResampleStep{1, 1, 1, 0, 1};
inline constexpr std::array<int, 5> kResamplePhase{26214, 13107, 0, 52428, 39321};
constexpr int ResampleCentre(int k) {
  constexpr int kOffset[5] = {0, 1, 2, 2, 3};
  return 4 * (k / 5) + kOffset[k % 5];
}

// The quadratic through cur at the source centre and through the midpoints
// of prev/cur and cur/next at the cell's edges, clamped to 0..1023.
int ResampleValue(int prev, int cur, int next, int phase);

// 9. One 1024x768 plane enlarged to 1280x960: for each output row, the three
// source rows around its centre are interpolated into `rowBuffer` (1024
// values), which is then interpolated along the row.
void Enlarge(const int16_t* source, int16_t* target, int16_t* rowBuffer);

// 10. Luminance and colour differences (plus 512) to blue, green, red bytes,
// bottom row first, width x height pixels.
void ToPixels(const int16_t* luma, const int16_t* cr, const int16_t* cb, PlaneSize size,
              uint8_t* picture);

}  // namespace zkm37::rawconv::reference
