/*
 * Turns the bytes of a prepared header into the numbers that the older pipelines calculate with.
 * There is one reader for each family of pipelines; it works from the header alone and keeps no
 * state between calls. The 8-bit reader sends the matrix through fixed-point saturation and hue
 * matrices when an 800 conversion has a long header, while the 640L reader folds both in with
 * floating point. The roundings differ from reader to reader and reach the picture, so a division,
 * a shift and a cast cannot stand in for one another.
 */
#include "rawconv/older_params.h"

#include <cmath>
#include <numbers>

#include "rawconv/reference_colour.h"
#include "rawconv/tables.h"

namespace zkm37::rawconv {
namespace {

int Signed(uint8_t b) {
  return static_cast<int8_t>(b);
}

// A product of fixed-point matrices, 16384 = 1.0: each entry's sum of
// products shifted right by 14.
template <size_t N>
using Square = std::array<std::array<int64_t, N>, N>;
template <size_t N>
Square<N> Multiply(const Square<N>& a, const Square<N>& b) {
  Square<N> out{};
  for (size_t i = 0; i < N; ++i) {
    for (size_t k = 0; k < N; ++k) {
      int64_t sum = 0;
      for (size_t j = 0; j < N; ++j) sum += a[i][j] * b[j][k];
      // The shift is applied once, to the whole sum, and rounds down: a sum of -1 gives -1, where
      // a division would give 0.
      out[i][k] = sum >> 14;
    }
  }
  return out;
}

// A colour matrix in luminance/colour-difference form (columns of Y, Cr, Cb
// entries) turned into red/green/blue form, rounded to 16 = 1.0.
std::array<int, 9> FromLumaChromaForm(const std::array<int, 9>& m) {
  // The quarter takes entries from 64 = 1.0 to 16 = 1.0. A column with Y 64, Cr 10 and Cb 0 gives
  // 78.02 / 4, rounded to 20, for red, 14 for green and 16 for blue.
  auto r = [](double x) { return static_cast<int>(std::round(x / 4.0)); };
  std::array<int, 9> out{};
  for (size_t j = 0; j < 3; ++j) {
    const double yv = m[j], cr = m[3 + j], cb = m[6 + j];
    out[j] = r(yv + 1.402 * cr);
    out[3 + j] = r(yv - 0.7141 * cr - 0.3441 * cb);
    out[6 + j] = r(yv + 1.772 * cb);
  }
  return out;
}

}  // namespace

Matrix3 SaturationMatrix(int saturationByte) {
  // a is the share of the colour itself and b the share of its grey value. Byte 32 gives 112, then
  // a = 18350 (about 1.12) and b = -1966; byte 0 gives a = 0, which leaves only grey. The three
  // weights add up to 16383, so each row sums to nearly 1.0 and greys keep their level.
  const int64_t a = ((static_cast<int64_t>((saturationByte * 28) >> 3)) << 16) / 400;
  const int64_t b = 16384 - a;
  const int64_t wr = (b * 5056) >> 14, wg = (b * 9984) >> 14, wb = (b * 1343) >> 14;
  return {{{a + wr, wg, wb}, {wr, a + wg, wb}, {wr, wg, a + wb}}};
}

Matrix3 HueMatrix(int degrees) {
  using M4 = std::array<std::array<int64_t, 4>, 4>;
  constexpr int64_t one = 16384;
  auto rotX = [](int64_t sn, int64_t cs) {
    return M4{{{one, 0, 0, 0}, {0, cs, sn, 0}, {0, -sn, cs, 0}, {0, 0, 0, one}}};
  };
  auto rotY = [](int64_t sn, int64_t cs) {
    return M4{{{cs, 0, -sn, 0}, {0, one, 0, 0}, {sn, 0, cs, 0}, {0, 0, 0, one}}};
  };
  auto rotZ = [](int64_t sn, int64_t cs) {
    return M4{{{cs, sn, 0, 0}, {-sn, cs, 0, 0}, {0, 0, one, 0}, {0, 0, 0, one}}};
  };
  auto shear = [](int64_t dx, int64_t dy) {
    return M4{{{one, 0, dx, 0}, {0, one, dy, 0}, {0, 0, one, 0}, {0, 0, 0, one}}};
  };
  // The angle indexes both tables unchecked, so it has to lie within one turn; ReadEightBitParams
  // reduces it to 0..359.
  const size_t h = static_cast<size_t>(degrees);
  // Turn the grey axis onto z, shear so that luminance stays put, turn about z
  // by the hue, and undo the shear and the first turns.
  const M4 steps[] = {rotX(11585, 11585), rotY(-9459, 13377),
                      shear(-859, 10582), rotZ(DegreeSineTable()[h], DegreeCosineTable()[h]),
                      shear(859, -10582), rotY(9459, 13377),
                      rotX(-11585, 11585)};
  M4 acc{{{one, 0, 0, 0}, {0, one, 0, 0}, {0, 0, one, 0}, {0, 0, 0, one}}};
  // Colours are rows here, so the steps act in list order: the first two take grey (1, 1, 1) to
  // (1, 0, 1.414) and on to (0, 0, 1.732). Each product is rounded down, so grouping them
  // differently could change the low bits.
  for (const M4& step : steps) acc = Multiply<4>(acc, step);
  Matrix3 out{};
  for (size_t i = 0; i < 3; ++i) {
    // Transposed, because SaturateAndTurn treats colours as columns.
    for (size_t k = 0; k < 3; ++k) out[i][k] = acc[k][i];
  }
  return out;
}

std::array<int, 9> SaturateAndTurn(const std::array<int, 9>& matrix, int saturationByte,
                                   int degrees) {
  Matrix3 m{};
  for (size_t i = 0; i < 3; ++i) {
    // This brings 16 = 1.0 to the 16384 = 1.0 of the other two matrices.
    for (size_t j = 0; j < 3; ++j) m[i][j] = static_cast<int64_t>(matrix[3 * i + j]) * 1024;
  }
  // With colours as columns the rightmost factor acts first: the hue turn, then the saturation,
  // then the header's matrix.
  const Matrix3 turned =
      Multiply<3>(Multiply<3>(m, SaturationMatrix(saturationByte)), HueMatrix(degrees));
  std::array<int, 9> out{};
  for (size_t i = 0; i < 3; ++i) {
    // Truncates toward zero: -1500 becomes -1, where a shift would give -2.
    for (size_t j = 0; j < 3; ++j) out[3 * i + j] = static_cast<int>(turned[i][j] / 1024);
  }
  return out;
}

EightBitParams ReadEightBitParams(std::span<const uint8_t, 1024> h, bool is800, bool shortHeader) {
  EightBitParams p;
  p.level.black = h[22] >> 2;
  for (size_t k = 0; k < 4; ++k) {
    p.level.offset[k] = Signed(h[5 + k]) / 4;
    p.level.gain[k] = h[9 + k];
  }
  for (size_t i = 0; i < 9; ++i) p.matrix[i] = Signed(h[13 + i]);
  if (shortHeader && h[0] == 4) p.matrix = FromLumaChromaForm(p.matrix);
  if (is800 && !shortHeader) {
    // Ten bits count half degrees. Bits 2 and 3 of h[30] holding 2, with h[29] = 208, make 720,
    // which halves to 360 and wraps to 0.
    const int hue = ((256 * ((h[30] >> 2) & 3) + h[29]) >> 1) % 360;
    p.matrix = SaturateAndTurn(p.matrix, h[28], hue);
    p.colour.brightness = Signed(h[26]) / 2;
  }
  // K = Q x M / 16, truncated.
  const reference::Coefficients3 k = reference::CombineWithMatrix(p.matrix);
  for (size_t j = 0; j < 3; ++j) {
    p.colour.y[j] = k[reference::kRowY][j] / 16;
    p.colour.cr[j] = k[reference::kRowCr][j] / 16;
    p.colour.cb[j] = k[reference::kRowCb][j] / 16;
  }
  p.colour.truncatingDivide = true;
  // 640S keeps the defaults instead: no contrast, tone curve 0 and no chroma offset.
  if (is800) {
    p.colour.chromaOffset = 128;
    p.final.useContrast = true;
    p.final.contrast = h[27];
    p.final.toneCurve = h[35];
  }
  return p;
}

Params1024U Read1024UParams(std::span<const uint8_t, 1024> h) {
  Params1024U p;
  ColourParams& c = p.colour;
  c.level.black = h[25];
  for (size_t k = 0; k < 4; ++k) {
    c.level.offset[k] = Signed(h[7 + k]);
    // The ninth gain bits sit at bits 6, 4, 2 and 0 of h[15], so 0x40 adds 256 to the first gain
    // alone.
    const int ninth = (h[15] >> (6 - 2 * k)) & 1;
    c.level.gain[k] = h[11 + k] + 256 * ninth;
  }
  // The header's matrix has 16 = 1.0 and its products are shifted by 15; at
  // 64 = 1.0 with a shift of 17 the results are the same.
  for (size_t i = 0; i < 9; ++i) c.matrix[i] = 4 * Signed(h[16 + i]);
  c.highlight = 1 << 20;  // no highlight limit
  c.brightness = 0;
  c.contrast = h[27];
  c.saturation = h[28];
  c.hue = (h[29] + 256 * ((h[30] >> 2) & 3)) % kHueSteps;
  p.toneCurve = h[35];
  p.levelShift = Signed(h[26]) / 2;
  return p;
}

Params640L Read640LParams(std::span<const uint8_t, 1024> h, bool fixedMatrix) {
  Params640L p;
  p.level.black = h[25];
  for (size_t k = 0; k < 4; ++k) {
    p.level.offset[k] = Signed(h[7 + k]);
    p.level.gain[k] = h[11 + k];  // the gain / 64, times 64 again
  }
  static constexpr std::array<double, 9> kFixed{1.3, -0.15, -0.15, -0.3, 1.3, 0, 0, -0.3, 1.3};
  // Only the matrix is replaced in the fixed case; levels, saturation and hue still come from the
  // header.
  for (size_t i = 0; i < 9; ++i) p.matrix[i] = fixedMatrix ? kFixed[i] : Signed(h[16 + i]) * 0.0625;
  const double saturation = h[28] * 0.03125;
  // The added half step means that a raw value of 0 turns by 0.25 degrees and 120 by 60.25.
  const double degrees = (256 * ((h[30] >> 2) & 3) + h[29] + 0.5) * 0.5;
  const double theta = degrees * std::numbers::pi / 180.0;
  const double sine = std::sin(theta), cosine = std::cos(theta);
  const auto& m = p.matrix;
  const auto& q = reference::kLumaChromaRows;
  auto row = [&](int r, size_t j) {
    return q[r][0] * m[j] + q[r][1] * m[3 + j] + q[r][2] * m[6 + j];
  };
  for (size_t j = 0; j < 3; ++j) {
    // The factor 64 accounts for 6 of the 17 bits that this pipeline shifts out later, and keeps
    // fractions that the cast would otherwise drop.
    const double y = row(reference::kRowY, j) * 64;
    const double cr = row(reference::kRowCr, j);
    const double cb = row(reference::kRowCb, j);
    p.colour.y[j] = static_cast<int>(y);
    // The two colour differences are turned as a pair by the hue angle and scaled, 32 in h[28]
    // being 1.0; luminance is left out of both.
    p.colour.cr[j] = static_cast<int>(saturation * (sine * cb + cosine * cr) * 64);
    p.colour.cb[j] = static_cast<int>(saturation * (cosine * cb - sine * cr) * 64);
  }
  p.colour.truncatingDivide = false;
  p.colour.brightness = Signed(h[26]) * 2;
  p.final.useContrast = true;
  p.final.contrast = h[27];
  p.final.toneCurve = h[35];
  return p;
}

}  // namespace zkm37::rawconv
