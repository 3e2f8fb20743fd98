// The parameters that the older pipelines (640x480 and 800x600 from 8-bit
// samples, 640x480 from a long header, 1024x768 from a 640x480 block) read
// from their headers, worked out once per conversion: level corrections, the
// combined colour coefficients with saturation and hue folded in, and the
// final picture controls.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "rawconv/colour_params.h"

namespace zkm37::rawconv {

// Luminance and colour differences from red, green and blue:
//   Y  = div(K_Y . (R, G, B)) + brightness,
//   Cr = div(K_Cr . (R, G, B)) + chromaOffset, Cb likewise,
// where div is a quotient by 2048 truncated toward zero (8-bit pipelines) or
// an arithmetic shift right by 17 (the long-header 640x480 pipeline). Nothing
// is clamped.
struct LumaChromaSetup {
  std::array<int, 3> y{}, cr{}, cb{};  // coefficients for red, green, blue
  bool truncatingDivide = true;        // /2048, else >> 17
  int brightness = 0;
  int chromaOffset = 0;
};

// The final picture controls of the 640x480 and 800x600 pipelines: the
// contrast (32 = 1.0, none when not `useContrast`) applied to the luminance
// byte and the tone curve that every byte passes through afterwards.
struct FinalControls {
  bool useContrast = false;
  int contrast = 32;
  uint8_t toneCurve = 0;
};

// 640S (selector 0, modes 0 and 4) and 800 (selector 1). `header` is the
// header buffer after its preparation (for the 800 pipeline a long header is
// already rewritten into the short layout).
struct EightBitParams {
  LevelParams level;            // black, offsets and gains in 8-bit terms
  std::array<int, 9> matrix{};  // the colour matrix after preparation, 16 = 1.0
  LumaChromaSetup colour;       // K = Q x M / 16
  FinalControls final;
};
EightBitParams ReadEightBitParams(std::span<const uint8_t, 1024> header, bool is800,
                                  bool shortHeader);

// The saturation and hue matrices of the 800 pipeline with a long header
// (16384 = 1.0), and the matrix times both (M x 1024 x S x H, each product
// shifted right by 14, then divided by 1024).
using Matrix3 = std::array<std::array<int64_t, 3>, 3>;
Matrix3 SaturationMatrix(int saturationByte);
Matrix3 HueMatrix(int degrees);
std::array<int, 9> SaturateAndTurn(const std::array<int, 9>& matrix, int saturationByte,
                                   int degrees);

// 1024U (selector 2, long-header modes other than 6): the colour parameters
// in the form of the 1280 pipeline's colour step (its matrix at 64 = 1.0, so
// the header's 16 = 1.0 entries are multiplied by 4, and no brightness), the
// tone curve and the final level shift.
struct Params1024U {
  ColourParams colour;
  uint8_t toneCurve = 0;
  int levelShift = 0;  // added to every byte after the tone curve
};
Params1024U Read1024UParams(std::span<const uint8_t, 1024> header);

// 640L (selector 0, long-header modes): level corrections, the combined
// coefficients (computed in floating point and truncated) and the final
// controls. Mode 5 uses a fixed colour matrix instead of the header's.
struct Params640L {
  LevelParams level;
  std::array<double, 9> matrix{};  // 1.0 = 1.0
  LumaChromaSetup colour;
  FinalControls final;
};
Params640L Read640LParams(std::span<const uint8_t, 1024> header, bool fixedMatrix);

}  // namespace zkm37::rawconv
