/*
 * Computes image steps in plain loops over planes owned by the caller, with integer arithmetic
 * everywhere but in the contrast. Single-value and single-line functions hold the rules, and the
 * plane functions walk the picture and call them. The enlargements run in two passes through the
 * caller's across buffer, and StoreLumaChroma writes the three-byte pixels that FinalConversion
 * later rewrites in place. Where each quotient is cut off is part of the result, so merging or
 * reordering divisions, shifts and clamps can change output bytes.
 */
#include "rawconv/reference_older.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "rawconv/tables.h"

namespace zkm37::rawconv::reference {
namespace {

size_t At(PlaneSize size, int row, int column) {
  return static_cast<size_t>(row) * static_cast<size_t>(size.width) + static_cast<size_t>(column);
}

// The two forms differ in scale and also below zero: the division truncates toward zero while the
// shift rounds down. A sum of -1 gives 0 by the first and -1 by the second.
int64_t Divide(int64_t sum, const LumaChromaSetup& s) {
  return s.truncatingDivide ? sum / 2048 : sum >> 17;
}

// The input and output planes must not overlap, because each site needs the unfiltered values of
// neighbours that were visited before it.
template <typename T>
void Filter(const T* in, T* out, PlaneSize size, const AdaptiveFilter& f) {
  for (int r = 0; r < size.height; ++r) {
    for (int c = 0; c < size.width; ++c) {
      int64_t n[3][3];
      for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) {
          n[i][k] = in[At(size, Mirror(r - 1 + i, size.height), Mirror(c - 1 + k, size.width))];
        }
      }
      out[At(size, r, c)] = static_cast<T>(FilterSite(n, f));
    }
  }
}

}  // namespace

int LevelAndTone8(int sample, int kind, const LevelParams& level) {
  const size_t k = static_cast<size_t>(kind);
  // The black level is cut off at zero before the offset is added, so only a negative offset or
  // gain can make v negative. With black 10, offset 1 and gain 64, sample 110 gives 101 x 64 =
  // 6464, which is index 101.
  const int v = (std::max(0, sample - level.black) + level.offset[k]) * level.gain[k];
  // The upper test keeps the index inside the 256 entries: 16383 >> 6 is 255, but 16384 >> 6 would
  // be 256.
  const int index = v >= 16384 ? 255 : (v < 0 ? 0 : v >> 6);
  return Tone8Table()[static_cast<size_t>(index)];
}

void LevelAndTone8(const uint8_t* samples, int16_t* out, PlaneSize size, int phase,
                   const LevelParams& level) {
  for (int r = 0; r < size.height; ++r) {
    for (int c = 0; c < size.width; ++c) {
      out[At(size, r, c)] =
          static_cast<int16_t>(LevelAndTone8(samples[At(size, r, c)], KindAt(phase, r, c), level));
    }
  }
}

void ToLumaChroma(const int16_t* red, const int16_t* green, const int16_t* blue, int32_t* y,
                  int32_t* cr, int32_t* cb, int count, const LumaChromaSetup& s) {
  // The 64-bit parameters make each product 64 bits wide, although the coefficients are int.
  auto dot = [](const std::array<int, 3>& k, int64_t r, int64_t g, int64_t b) {
    return k[0] * r + k[1] * g + k[2] * b;
  };
  for (int i = 0; i < count; ++i) {
    const int64_t r = red[i], g = green[i], b = blue[i];
    // Brightness is added after the division, so it counts in output levels and not in coefficient
    // units.
    y[i] = static_cast<int32_t>(Divide(dot(s.y, r, g, b), s) + s.brightness);
    cr[i] = static_cast<int32_t>(Divide(dot(s.cr, r, g, b), s) + s.chromaOffset);
    cb[i] = static_cast<int32_t>(Divide(dot(s.cb, r, g, b), s) + s.chromaOffset);
  }
}

int FilterSite(const int64_t n[3][3], const AdaptiveFilter& f) {
  const int64_t top = n[0][0] + n[0][1] + n[0][2];
  const int64_t bottom = n[2][0] + n[2][1] + n[2][2];
  const int64_t left = n[0][0] + n[1][0] + n[2][0];
  const int64_t right = n[0][2] + n[1][2] + n[2][2];
  const int64_t sum = top + bottom + n[1][0] + n[1][1] + n[1][2];
  // Corner values count in both a row sum and a column sum. The quotient is truncated, so with
  // divisor 10 a difference of 109 still gives 10, and 110 gives 11.
  const int64_t t =
      std::min<int64_t>((std::abs(bottom - top) + std::abs(right - left)) / f.divisor, f.limit);
  // This is a step and not a ramp: the integer quotient stays 0 until t reaches the limit, where
  // it becomes 1. With threshold 10, limit 200, low 64 and high 128, t from 11 to 199 gives 64 and
  // t = 200 gives 128. Since t never exceeds the limit, passing the first test also means the
  // divisor is above zero.
  const int64_t w = t <= f.threshold
                        ? 0
                        : f.low + ((t - f.threshold) / (f.limit - f.threshold)) * (f.high - f.low);
  const int64_t l = 8 * n[1][1] - (sum - n[1][1]);
  const int64_t base = f.towardMean ? sum / 9 : n[1][1];
  // The division by 9 truncates toward zero first, then the shift rounds down. For kFilter800 with
  // centre 100, five zero neighbours around it and a bottom row of 37, l = 800 - 111 = 689 and w =
  // 64, so 44096 / 9 = 4899, >> 6 = 76, and the result is 176.
  return static_cast<int>(std::clamp<int64_t>(base + ((l * w) / 9 >> 6), 0, f.maximum));
}

void FilterLuminance(const int32_t* in, int32_t* out, PlaneSize size, const AdaptiveFilter& f) {
  Filter(in, out, size, f);
}

void FilterLuminance(const int16_t* in, int16_t* out, PlaneSize size, const AdaptiveFilter& f) {
  Filter(in, out, size, f);
}

// Only whole groups of five are enlarged, so count should be a multiple of 5; output for a
// remainder is not written.
void Enlarge8of5Line(const int16_t* in, ptrdiff_t inStep, int count, int16_t* out,
                     ptrdiff_t outStep) {
  auto s = [&](int k) { return int{in[Mirror(k, count) * inStep]}; };
  for (int g = 0; g < count / 5; ++g) {
    for (int i = 0; i < 8; ++i) {
      // Each pair of weights sums to 16, so the shift by 4 keeps a flat line flat. Output 8 (g =
      // 1, i = 0) mixes sources 4 and 5 as 3 to 13.
      const Taps8of5& t = kTaps8of5[i];
      const int k = 5 * g + t.first;
      out[(8 * g + i) * outStep] =
          static_cast<int16_t>(std::clamp((t.w0 * s(k) + t.w1 * s(k + 1)) >> 4, 0, 1023));
    }
  }
}

// The across buffer must hold the widened width times the source height. Both passes truncate and
// clamp, so swapping them could change the result.
void Enlarge8of5(const int16_t* in, int16_t* across, int16_t* out, PlaneSize size) {
  const int wide = size.width * 8 / 5, tall = size.height * 8 / 5;
  for (int r = 0; r < size.height; ++r) {
    Enlarge8of5Line(in + At(size, r, 0), 1, size.width, across + static_cast<size_t>(r) * wide, 1);
  }
  for (int c = 0; c < wide; ++c) {
    Enlarge8of5Line(across + c, wide, size.height, out + c, wide);
  }
  (void)tall;
}

// The inner outputs come first because o0 and o4 are extrapolated from o1 and o3 before those are
// clamped. The weights 614 + 1434 and 2341 - 293 both make 2048, which keeps a flat block flat.
// For 0, 0, 0, 255, o3 is 76 - 31 = 45, and o4 is (596955 - 13185) / 2048 = 285, clamped to 255.
void Enlarge5of4Block(const int64_t p[4], int64_t o[5]) {
  const int64_t o1 = (2 * p[1] - p[2] - p[0]) / 8 + (614 * p[0] + 1434 * p[1]) / 2048;
  const int64_t o2 = (p[1] + p[2] - p[3] - p[0]) / 8 + (p[1] + p[2]) / 2;
  const int64_t o3 = (614 * p[3] + 1434 * p[2]) / 2048 + (2 * p[2] - p[3] - p[1]) / 8;
  const int64_t o0 = (2341 * p[0] - 293 * o1) / 2048;
  const int64_t o4 = (2341 * p[3] - 293 * o3) / 2048;
  const int64_t values[5] = {o0, o1, o2, o3, o4};
  for (int i = 0; i < 5; ++i) o[i] = std::clamp<int64_t>(values[i], 0, 255);
}

// Blocks share no source values, so no reflection is needed at the ends. A remainder of count
// modulo 4 produces no output.
void Enlarge5of4Line(const int32_t* in, ptrdiff_t inStep, int count, int32_t* out,
                     ptrdiff_t outStep) {
  for (int b = 0; b < count / 4; ++b) {
    int64_t p[4], o[5];
    for (int i = 0; i < 4; ++i) p[i] = in[(4 * b + i) * inStep];
    Enlarge5of4Block(p, o);
    for (int i = 0; i < 5; ++i) out[(5 * b + i) * outStep] = static_cast<int32_t>(o[i]);
  }
}

void Enlarge5of4(const int32_t* in, int32_t* across, int32_t* out, PlaneSize size) {
  const int wide = size.width * 5 / 4;
  for (int r = 0; r < size.height; ++r) {
    Enlarge5of4Line(in + At(size, r, 0), 1, size.width, across + static_cast<size_t>(r) * wide, 1);
  }
  // A step of wide moves one row down, so the same line routine now stretches columns of the
  // widened plane.
  for (int c = 0; c < wide; ++c) {
    Enlarge5of4Line(across + c, wide, size.height, out + c, wide);
  }
}

void StoreLumaChroma(const int32_t* y, const int32_t* cr, const int32_t* cb, PlaneSize size,
                     int shift, int chromaOffset, uint8_t* picture) {
  for (int r = size.height - 1; r >= 0; --r) {
    for (int c = 0; c < size.width; ++c) {
      // The output pointer only moves forward while the source row runs backward, which turns the
      // picture upside down. Negative colour differences are stored modulo 256, so -1 becomes byte
      // 255.
      const size_t at = At(size, r, c);
      *picture++ = static_cast<uint8_t>(std::clamp(y[at] >> shift, 0, 255));
      *picture++ = static_cast<uint8_t>(std::clamp((cr[at] - chromaOffset) >> shift, -128, 127));
      *picture++ = static_cast<uint8_t>(std::clamp((cb[at] - chromaOffset) >> shift, -128, 127));
    }
  }
}

// Contrast 32 is neutral and level 128 stays put at any setting. At 48, 200 becomes 72 x 1.5 + 128
// = 236.
int ContrastOf(int y, int contrast) {
  const double v = std::trunc((y - 128) * static_cast<double>(contrast) / 32.0 + 128.0);
  return static_cast<int>(std::clamp(v, 0.0, 255.0));
}

void FinalConversion(uint8_t* picture, size_t pixels, const FinalControls& controls) {
  const auto& curve = ToneCurveForByte(controls.toneCurve);
  for (size_t i = 0; i < pixels; ++i) {
    uint8_t* p = picture + 3 * i;
    int y = p[0];
    // All three inputs are copied out before the same bytes are overwritten, and the casts restore
    // the signs of the colour differences.
    const int cr = static_cast<int8_t>(p[1]), cb = static_cast<int8_t>(p[2]);
    if (controls.useContrast) y = ContrastOf(y, controls.contrast);
    // The factor 1024 is 1.0 under the shift by 10. With y = 100 and cr = 20, red is (102400 +
    // 28720) >> 10 = 128. Clamping also keeps each value a valid curve index.
    const int red = std::clamp((1024 * y + 1436 * cr) >> 10, 0, 255);
    const int green = std::clamp((1024 * y - 352 * cb - 731 * cr) >> 10, 0, 255);
    const int blue = std::clamp((1024 * y + 1815 * cb) >> 10, 0, 255);
    p[0] = curve[static_cast<size_t>(blue)];
    p[1] = curve[static_cast<size_t>(green)];
    p[2] = curve[static_cast<size_t>(red)];
  }
}

// Length is counted in bytes here, not in pixels. The shift follows the curve lookup, so it moves
// the finished levels: with curve 0 and shift -63, 100 becomes 37 and 0 stays 0.
void ToneAndShift(uint8_t* picture, size_t bytes, uint8_t toneCurve, int shift) {
  const auto& curve = ToneCurveForByte(toneCurve);
  for (size_t i = 0; i < bytes; ++i) {
    picture[i] = static_cast<uint8_t>(std::clamp(curve[picture[i]] + shift, 0, 255));
  }
}

}  // namespace zkm37::rawconv::reference
