// Fixed tables of the raw still image pipelines.
#pragma once

#include <array>
#include <cstdint>

namespace zkm37::rawconv {

// The 10-bit tone table applied after level correction: a dark toe (levels
// 0-6 give 0, 7-13 give 1), a steep rise between levels 60 and 100 and a
// gentle shoulder. Non-decreasing, 0..1023.
const std::array<int16_t, 1024>& ToneTable();

// The anchor entries the tone table is drawn through. Between two anchors the
// table runs on the straight line that joins them, rounded to the nearest
// level (halves upward), so it passes through every anchor exactly and never
// falls.
struct ToneAnchor {
  int16_t level;
  int16_t value;
};
extern const std::array<ToneAnchor, 28> kToneAnchors;

// The 8-bit tone table of the 640x480 and 800x600 pipelines that read 8-bit
// samples: 256 entries, non-decreasing, 0..255, drawn through its anchors by
// the same rule as the 10-bit table.
const std::array<uint8_t, 256>& Tone8Table();
extern const std::array<ToneAnchor, 28> kTone8Anchors;

// Hue rotation tables in half degrees: round(64 sin(i/2 degrees)) and
// round(64 cos(i/2 degrees)) for i = 0..719.
inline constexpr int kHueSteps = 720;
const std::array<int8_t, kHueSteps>& HueSineTable();
const std::array<int8_t, kHueSteps>& HueCosineTable();

// Sine and cosine of whole degrees 0..360 in units of 1/16384, truncated
// toward zero (16384 sin(1 degree) = 285.9 gives 285).
inline constexpr int kDegreeSteps = 361;
const std::array<int16_t, kDegreeSteps>& DegreeSineTable();
const std::array<int16_t, kDegreeSteps>& DegreeCosineTable();

// The ten 8-bit tone curves that some pipelines pass their finished bytes
// through: curve k maps x to floor(255 (x/255)^(1/(1 + 0.2k))); curve 0 is
// the identity, curve 9 the strongest brightening.
inline constexpr int kToneCurveCount = 10;
const std::array<uint8_t, 256>& ToneCurve(int k);

// The curve that a header's tone curve byte selects: 0 the identity, 1..9
// those curves, anything larger curve 9.
const std::array<uint8_t, 256>& ToneCurveForByte(uint8_t curveByte);

}  // namespace zkm37::rawconv
