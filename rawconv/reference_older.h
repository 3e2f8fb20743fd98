// The steps of the older pipelines that the 1280 pipeline does not have, as
// plain reference code: one pass per step over whole planes (row by row, with
// neighbours outside the picture taken by reflection). Together with the
// shared steps of reference_colour.h and reference_finish.h they define the
// 640S, 800, 640L and 1024U pipelines; the fast versions must give the same
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rawconv/older_params.h"
#include "rawconv/reference_colour.h"

namespace zkm37::rawconv::reference {

// Limits of the green rule at 8-bit scale, and of the older 10-bit designs.
inline constexpr GreenLimits kGreenLimits8{24, 200};
inline constexpr GreenLimits kGreenLimitsOlder{99, 800};

// Level correction and tone of 8-bit samples: v = (max(0, S - black) +
// offset) x gain; v >= 16384 gives tone8[255], v < 0 tone8[0], else
// tone8[v >> 6].
int LevelAndTone8(int sample, int kind, const LevelParams& level);
void LevelAndTone8(const uint8_t* samples, int16_t* out, PlaneSize size, int phase,
                   const LevelParams& level);

// Luminance and colour differences from the red, green and blue planes, with
// 64-bit sums (see LumaChromaSetup).
void ToLumaChroma(const int16_t* red, const int16_t* green, const int16_t* blue, int32_t* y,
                  int32_t* cr, int32_t* cb, int count, const LumaChromaSetup& setup);

// The adaptive luminance filter of the older pipelines. Over the 3x3
// neighbourhood: t = min((|bottom row sum - top row sum| + |right column sum -
// left column sum|) / divisor, limit); w = 0 when t <= threshold, else low +
// ((t - threshold) / (limit - threshold)) x (high - low); l = 8 Y - (the
// eight neighbours); Y' = clamp(base + ((l x w) / 9 >> 6), 0, maximum) with
// base the 3x3 mean (sum / 9) or Y itself.
struct AdaptiveFilter {
  int divisor;
  int limit;
  int threshold;
  int low;
  int high;
  bool towardMean;
  int maximum;
};
inline constexpr AdaptiveFilter kFilter1024U{4, 64, 32, 104, 168, true, 1023};
inline constexpr AdaptiveFilter kFilter640S{10, 200, 10, 64, 128, true, 255};
inline constexpr AdaptiveFilter kFilter800{10, 200, 10, 64, 128, false, 255};
inline constexpr AdaptiveFilter kFilter640L{10, 3, 2, 126, 130, true, 1023};

// The filter at one site from its nine values n[row][column].
int FilterSite(const int64_t n[3][3], const AdaptiveFilter& f);
void FilterLuminance(const int32_t* in, int32_t* out, PlaneSize size, const AdaptiveFilter& f);
void FilterLuminance(const int16_t* in, int16_t* out, PlaneSize size, const AdaptiveFilter& f);

// 1024U enlargement by 8/5 with linear interpolation in sixteenths, along one
// line of `count` source values (read `inStep` apart) into 8/5 x count
// values (written `outStep` apart), clamped to 0..1023, with reflection at
// both ends. Output 8g + i reads source 5g + kTaps8of5[i].first and the
// one after it with the weights kWeights8of5[i].
struct Taps8of5 {
  int first;  // relative to 5g
  int w0, w1;
};
inline constexpr Taps8of5 kTaps8of5[8] = {{-1, 3, 13}, {0, 9, 7},  {1, 15, 1}, {1, 5, 11},
                                          {2, 11, 5},  {2, 1, 15}, {3, 7, 9},  {4, 13, 3}};
void Enlarge8of5Line(const int16_t* in, ptrdiff_t inStep, int count, int16_t* out,
                     ptrdiff_t outStep);
// Columns first (width 640 -> 1024), then rows (height 480 -> 768).
void Enlarge8of5(const int16_t* in, int16_t* across, int16_t* out, PlaneSize size);

// 800 enlargement by 5/4 in blocks: four source values p0..p3 give five
// outputs clamped to 0..255 (64-bit arithmetic, quotients truncated).
void Enlarge5of4Block(const int64_t p[4], int64_t o[5]);
void Enlarge5of4Line(const int32_t* in, ptrdiff_t inStep, int count, int32_t* out,
                     ptrdiff_t outStep);
// Rows first (width 640 -> 800), then columns (height 480 -> 600).
void Enlarge5of4(const int32_t* in, int32_t* across, int32_t* out, PlaneSize size);

// The intermediate pixels of the 640x480 and 800x600 pipelines, rows from the
// last to the first: the luminance byte clamp(Y >> shift, 0, 255), then Cr and
// Cb as signed bytes clamp((C - chromaOffset) >> shift, -128, 127).
void StoreLumaChroma(const int32_t* y, const int32_t* cr, const int32_t* cb, PlaneSize size,
                     int shift, int chromaOffset, uint8_t* picture);

// The final conversion of those pixels in place to blue, green, red: the
// contrast (in floating point) on the luminance byte, the colour conversion
// (>> 10) and the tone curve.
int ContrastOf(int y, int contrast);
void FinalConversion(uint8_t* picture, size_t pixels, const FinalControls& controls);

// 1024U's finish: every byte through the tone curve, then the level shift
// added with the result clamped to 0..255.
void ToneAndShift(uint8_t* picture, size_t bytes, uint8_t toneCurve, int shift);

}  // namespace zkm37::rawconv::reference
