// Colour reconstruction, the plain reference: level correction and tone,
// adaptive green with estimate flags, green smoothing, red and blue by colour
// differences, highlight limit, colour matrix with picture controls, and
// colour-difference averaging. Each step is one pass over whole planes of
// width x height signed 16-bit values (row by row), with neighbours outside
// the picture taken by reflection (column -1 is column 1, column W is W-2).
//
// The fast pipeline must give the same values, bit for bit.
#pragma once

#include <array>
#include <cstdint>

#include "rawconv/colour_params.h"

namespace zkm37::rawconv::reference {

struct PlaneSize {
  int width;
  int height;
};

// Reflection without repeating the edge: -1 -> 1, -2 -> 2, n -> n-2, n+1 -> n-3.
constexpr int Mirror(int i, int n) {
  if (i < 0) return -i;
  if (i >= n) return 2 * (n - 1) - i;
  return i;
}

// 1. S = tone[clamp(((max(0, S - black) + offset) * gain) >> 6, 0, 1023)].
int LevelAndTone(int sample, int kind, const LevelParams& level);
// The same for the samples 0..count - 1 into out[0..count - 1].
void LevelAndToneTable(int kind, const LevelParams& level, int16_t* out, int count);
void LevelAndTone(int16_t* samples, PlaneSize size, int phase, const LevelParams& level);

// Limits of the green rule: both gradients at most `flat` take the plain
// average; both above `busy` take the busy estimate; otherwise the
// directional estimate along the smaller gradient (the vertical one on a tie).
struct GreenLimits {
  int flat;
  int busy;
};
inline constexpr GreenLimits kGreenLimits1280{199, 800};

// 2. Green at every site (a copy of S at green sites) and the estimate flags
// (1 where the average or busy estimate was taken). `flags` may be null when
// the pipeline does not smooth.
void GreenWithFlags(const int16_t* samples, int16_t* green, uint8_t* flags, PlaneSize size,
                    int phase, GreenLimits limits);

// 3. Smooths green sites whose four colour neighbours have at least three
// flags set, then clamps every green value to 0..1023.
void SmoothGreen(int16_t* green, const uint8_t* flags, PlaneSize size, int phase);

// 4. Red and blue at every site from the samples and the green plane.
void RedAndBlue(const int16_t* samples, const int16_t* green, int16_t* red, int16_t* blue,
                PlaneSize size, int phase);

// 5. Red or blue above the threshold becomes max(green, threshold).
void HighlightLimit(int16_t* red, int16_t* blue, const int16_t* green, int count, int threshold);

// Luminance and the two colour differences from red, green and blue, 2048 =
// 1.0: rows Y, Cb, Cr. (Each colour-difference row sums to 0, the
// luminance row to 2048.)
inline constexpr int kLumaChromaRows[3][3] = {
    {608, 1212, 228}, {-363, -693, 1056}, {1056, -891, -165}};
enum LumaChromaRow : int { kRowY = 0, kRowCb = 1, kRowCr = 2 };

// K = Q x M for a colour matrix M (rows: output red, green, blue; columns:
// input red, green, blue): rows Y, Cb, Cr applied to input red, green, blue.
using Coefficients3 = std::array<std::array<int, 3>, 3>;
Coefficients3 CombineWithMatrix(const std::array<int, 9>& matrix);

// 6. Colour matrix, luminance and colour differences, brightness, contrast,
// saturation and hue: afterwards `red` holds luminance 0..1023 and `green` and
// `blue` hold Cr and Cb plus 512 (0..1020).
void ColourToLuminance(int16_t* red, int16_t* green, int16_t* blue, int count,
                       const ColourParams& params);

// 7. Each 2x2 block (even row, even column at its top left) of both colour
// difference planes takes the mean of its four values (rounded down).
void AverageColourDifferences(int16_t* cr, int16_t* cb, PlaneSize size);
void AverageColourDifferences(int32_t* cr, int32_t* cb, PlaneSize size);

}  // namespace zkm37::rawconv::reference
