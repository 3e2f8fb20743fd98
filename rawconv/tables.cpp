#include "rawconv/tables.h"

#include <cmath>
#include <numbers>

namespace zkm37::rawconv {

const std::array<ToneAnchor, 28> kToneAnchors = {{
    {0, 0},     {6, 0},     {7, 1},     {13, 1},    {14, 21},    {32, 39},     {48, 58},
    {64, 99},   {80, 167},  {96, 217},  {128, 300}, {160, 367},  {192, 425},   {224, 478},
    {256, 526}, {320, 614}, {384, 688}, {448, 749}, {512, 798},  {576, 837},   {640, 870},
    {704, 898}, {768, 926}, {832, 954}, {896, 984}, {960, 1011}, {1020, 1023}, {1023, 1023},
}};

namespace {

std::array<int16_t, 1024> BuildToneTable() {
  std::array<int16_t, 1024> t{};
  for (size_t a = 0; a + 1 < kToneAnchors.size(); ++a) {
    const int x0 = kToneAnchors[a].level, y0 = kToneAnchors[a].value;
    const int x1 = kToneAnchors[a + 1].level, y1 = kToneAnchors[a + 1].value;
    const int dx = x1 - x0;
    for (int x = x0; x <= x1; ++x) {
      // The rise is never negative, so this rounds halves upward.
      t[static_cast<size_t>(x)] =
          static_cast<int16_t>(y0 + ((y1 - y0) * (x - x0) * 2 + dx) / (2 * dx));
    }
  }
  return t;
}

std::array<int8_t, kHueSteps> BuildHueTable(bool sine) {
  std::array<int8_t, kHueSteps> t{};
  for (int i = 0; i < kHueSteps; ++i) {
    const double angle = i * std::numbers::pi / 360.0;
    const double v = 64.0 * (sine ? std::sin(angle) : std::cos(angle));
    t[static_cast<size_t>(i)] = static_cast<int8_t>(std::floor(v + 0.5));
  }
  return t;
}

std::array<std::array<uint8_t, 256>, kToneCurveCount> BuildToneCurves() {
  std::array<std::array<uint8_t, 256>, kToneCurveCount> curves{};
  for (int k = 0; k < kToneCurveCount; ++k) {
    const double exponent = 1.0 / (1.0 + 0.2 * k);
    for (int x = 0; x < 256; ++x) {
      // Only x = 0 and x = 255 land on whole numbers; the small allowance keeps
      // those (and the identity curve) from dropping a level to rounding.
      const double v = 255.0 * std::pow(x / 255.0, exponent);
      curves[static_cast<size_t>(k)][static_cast<size_t>(x)] =
          static_cast<uint8_t>(std::floor(v + 1e-9));
    }
  }
  return curves;
}

}  // namespace

const std::array<int16_t, 1024>& ToneTable() {
  static const std::array<int16_t, 1024> table = BuildToneTable();
  return table;
}

const std::array<int8_t, kHueSteps>& HueSineTable() {
  static const std::array<int8_t, kHueSteps> table = BuildHueTable(true);
  return table;
}

const std::array<int8_t, kHueSteps>& HueCosineTable() {
  static const std::array<int8_t, kHueSteps> table = BuildHueTable(false);
  return table;
}

const std::array<uint8_t, 256>& ToneCurve(int k) {
  static const auto curves = BuildToneCurves();
  if (k < 0) k = 0;
  if (k >= kToneCurveCount) k = kToneCurveCount - 1;
  return curves[static_cast<size_t>(k)];
}

const std::array<uint8_t, 256>& ToneCurveForByte(uint8_t curveByte) {
  return ToneCurve(curveByte >= kToneCurveCount ? kToneCurveCount - 1 : curveByte);
}

}  // namespace zkm37::rawconv
