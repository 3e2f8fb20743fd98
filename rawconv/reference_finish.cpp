/*
 * Turns a finished luminance and colour-difference picture into bytes using integer arithmetic
 * only. SharpenLuminance takes its gain from SharpeningGain at each site, and Enlarge runs
 * ResampleValue first down the columns, then along each row. ToPixels reads three planes of one
 * size, so planes to be enlarged must all go through Enlarge before it.
 */
#include "rawconv/reference_finish.h"

#include <algorithm>
#include <cstdlib>

#include "rawconv/geometry.h"

namespace zkm37::rawconv::reference {

int SharpeningGain(int d, const Sharpening& s) {
  const int a = std::min(std::abs(d), s.limit);
  if (a <= s.threshold) return 0;
  // The integer division makes this a step, not a ramp: with limit 100, threshold 30 and low 3,
  // magnitudes 31 to 72 give quotient 0 and gain low, 73 to 100 give 1 and gain high.
  return ((a - s.low) / (s.limit - s.threshold)) * (s.high - s.low) + s.low;
}

// Needs width and height of at least 3, because index -2 reflects to 2, and separate planes,
// because later sites still read unsharpened neighbours.
void SharpenLuminance(const int16_t* luma, int16_t* sharpened, PlaneSize size,
                      const Sharpening& s) {
  auto l = [&](int r, int c) {
    return static_cast<int>(
        luma[static_cast<size_t>(Mirror(r, size.height)) * static_cast<size_t>(size.width) +
             static_cast<size_t>(Mirror(c, size.width))]);
  };
  for (int r = 0; r < size.height; ++r) {
    for (int c = 0; c < size.width; ++c) {
      const int v = (2 * (l(r, c) + l(r - 1, c) - l(r - 2, c) - l(r + 1, c)) + l(r, c - 1) +
                     l(r, c + 1) + l(r - 1, c - 1) + l(r - 1, c + 1) - l(r - 2, c - 1) -
                     l(r - 2, c + 1) - l(r + 1, c - 1) - l(r + 1, c + 1)) /
                    8;
      const int h = (2 * (l(r, c) + l(r, c - 1) - l(r, c - 2) - l(r, c + 1)) + l(r - 1, c) +
                     l(r + 1, c) + l(r - 1, c - 1) + l(r + 1, c - 1) - l(r - 1, c - 2) -
                     l(r + 1, c - 2) - l(r - 1, c + 1) - l(r + 1, c + 1)) /
                    8;
      const int d = v + h;
      const int g = SharpeningGain(d, s);
      // The shift rounds down, so at gain 3 a d of 31 adds 23 but -31 takes away 24.
      sharpened[static_cast<size_t>(r) * static_cast<size_t>(size.width) + static_cast<size_t>(c)] =
          static_cast<int16_t>(std::clamp(l(r, c) + ((g * d) >> 2), 0, 1023));
    }
  }
}

int ResampleValue(int prev, int cur, int next, int phase) {
  const int s = phase - 32768;
  // At phase 0, s is -32768 and q is 32768, so the weight of next vanishes and prev and cur count
  // half each.
  const int q = (s * s) >> 15;
  const int value = cur + (((next - cur) * (s + q)) >> 17) + (((prev - cur) * (q - s)) >> 17);
  return std::clamp(value, 0, 1023);
}

void Enlarge(const int16_t* source, int16_t* target, int16_t* rowBuffer) {
  constexpr int sw = kSourceWidth, sh = kSourceHeight;
  for (int j = 0; j < kOutputHeight; ++j) {
    const int p = ResampleCentre(j);
    const int f = kResamplePhase[static_cast<size_t>(j % 5)];
    const int16_t* prev = source + static_cast<size_t>(Mirror(p - 1, sh)) * sw;
    const int16_t* cur = source + static_cast<size_t>(p) * sw;
    const int16_t* next = source + static_cast<size_t>(Mirror(p + 1, sh)) * sw;
    // This pass rounds and clamps before the row pass reads its result, so swapping the two could
    // change low bits.
    for (int x = 0; x < sw; ++x) {
      rowBuffer[x] = static_cast<int16_t>(ResampleValue(prev[x], cur[x], next[x], f));
    }
    int16_t* out = target + static_cast<size_t>(j) * kOutputWidth;
    for (int k = 0; k < kOutputWidth; ++k) {
      const int c = ResampleCentre(k);
      out[k] = static_cast<int16_t>(ResampleValue(rowBuffer[Mirror(c - 1, sw)], rowBuffer[c],
                                                  rowBuffer[Mirror(c + 1, sw)],
                                                  kResamplePhase[static_cast<size_t>(k % 5)]));
    }
  }
}

void ToPixels(const int16_t* luma, const int16_t* cr, const int16_t* cb, PlaneSize size,
              uint8_t* picture) {
  // The output pointer only moves forward, so rows are packed without padding.
  for (int r = size.height - 1; r >= 0; --r) {
    for (int c = 0; c < size.width; ++c) {
      const size_t at =
          static_cast<size_t>(r) * static_cast<size_t>(size.width) + static_cast<size_t>(c);
      const int y = luma[at], vr = cr[at] - 512, vb = cb[at] - 512;
      // 1024/4096 is a quarter, which brings luminance to byte range: a neutral 600 becomes 150.
      const int red = std::clamp((1024 * y + 1436 * vr) >> 12, 0, 255);
      const int green = std::clamp((1024 * y - 352 * vb - 731 * vr) >> 12, 0, 255);
      const int blue = std::clamp((1024 * y + 1815 * vb) >> 12, 0, 255);
      *picture++ = static_cast<uint8_t>(blue);
      *picture++ = static_cast<uint8_t>(green);
      *picture++ = static_cast<uint8_t>(red);
    }
  }
}

}  // namespace zkm37::rawconv::reference
