/*
 * Builds the lookup tables for tone, sine, cosine and tone curves from short anchor lists and
 * formulas. Each accessor fills its table on the first call, keeps it in a function-local static
 * and returns a reference that stays valid for the rest of the program. C++ makes that first
 * initialisation run once even when threads race for it, and the tables are constant afterwards.
 * Only the tone curve accessors limit their index; the other tables are returned whole, so callers
 * must keep within their bounds.
 */
#include "rawconv/tables.h"

#include <cmath>
#include <numbers>

namespace zkm37::rawconv {

// Levels must rise strictly, since two equal ones would make a divisor of zero below, and must run
// from 0 to 1023 to fill every entry of the table.
const std::array<ToneAnchor, 28> kToneAnchors = {{
    {0, 0},     {6, 0},     {7, 1},     {13, 1},    {14, 21},    {32, 39},     {48, 58},
    {64, 99},   {80, 167},  {96, 217},  {128, 300}, {160, 367},  {192, 425},   {224, 478},
    {256, 526}, {320, 614}, {384, 688}, {448, 749}, {512, 798},  {576, 837},   {640, 870},
    {704, 898}, {768, 926}, {832, 954}, {896, 984}, {960, 1011}, {1020, 1023}, {1023, 1023},
}};

// The same rules hold here, with 255 as the last level.
const std::array<ToneAnchor, 28> kTone8Anchors = {{
    {0, 0},     {1, 1},     {2, 2},     {3, 4},     {4, 5},     {8, 12},    {12, 18},
    {16, 24},   {20, 36},   {24, 49},   {28, 62},   {32, 74},   {40, 90},   {48, 105},
    {56, 118},  {64, 131},  {80, 153},  {96, 171},  {112, 186}, {128, 199}, {144, 208},
    {160, 217}, {176, 224}, {192, 231}, {208, 238}, {224, 245}, {240, 252}, {255, 255},
}};

namespace {

// Straight lines between consecutive anchors, rounded to the nearest level.
template <typename T, size_t N>
std::array<T, N> DrawThroughAnchors(const std::array<ToneAnchor, 28>& anchors) {
  std::array<T, N> t{};
  for (size_t a = 0; a + 1 < anchors.size(); ++a) {
    const int x0 = anchors[a].level, y0 = anchors[a].value;
    const int x1 = anchors[a + 1].level, y1 = anchors[a + 1].value;
    const int dx = x1 - x0;
    // Both ends are included, so an inner anchor is written twice with the same value, and the
    // last anchor is filled too. Between {4, 5} and {8, 12}, level 6 gives 5 + (7 x 2 x 2 + 4) / 8
    // = 9.
    for (int x = x0; x <= x1; ++x) {
      // The rise is never negative, so this rounds halves upward.
      t[static_cast<size_t>(x)] = static_cast<T>(y0 + ((y1 - y0) * (x - x0) * 2 + dx) / (2 * dx));
    }
  }
  return t;
}

std::array<int16_t, kDegreeSteps> BuildDegreeTable(bool sine) {
  std::array<int16_t, kDegreeSteps> t{};
  for (int i = 0; i < kDegreeSteps; ++i) {
    const double angle = i * std::numbers::pi / 180.0;
    // Whole products (16384 sin 30 = 8192) come out a hair short in floating
    // point; the small allowance keeps them whole before the truncation.
    const double v = 16384.0 * (sine ? std::sin(angle) : std::cos(angle));
    // The allowance takes the sign of v, so it pushes away from zero and negative whole products
    // survive the truncation as well. It is too small to lift others: 16384 cos 1 is about 16381.5
    // and stays 16381.
    t[static_cast<size_t>(i)] = static_cast<int16_t>(std::trunc(v + std::copysign(1e-9, v)));
  }
  return t;
}

// Steps are half degrees, so index 60 is 30 degrees and its sine entry is 32. Rounding to the
// nearest level absorbs small floating-point errors, so no allowance is needed as in the degree
// table. The range -64..64 fits int8_t.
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
    // Curve 0 has exponent 1 and is the identity; larger k gives a smaller exponent and lifts the
    // middle levels while 0 and 255 stay fixed. An exponent of 0.5, at k = 5, would take 128 to
    // 180.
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
  static const auto table = DrawThroughAnchors<int16_t, 1024>(kToneAnchors);
  return table;
}

const std::array<uint8_t, 256>& Tone8Table() {
  static const auto table = DrawThroughAnchors<uint8_t, 256>(kTone8Anchors);
  return table;
}

const std::array<int16_t, kDegreeSteps>& DegreeSineTable() {
  static const std::array<int16_t, kDegreeSteps> table = BuildDegreeTable(true);
  return table;
}

const std::array<int16_t, kDegreeSteps>& DegreeCosineTable() {
  static const std::array<int16_t, kDegreeSteps> table = BuildDegreeTable(false);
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
  // The first call builds all the curves, whichever one is asked for.
  static const auto curves = BuildToneCurves();
  // Numbers outside the range take the nearest curve, so the index below is valid for any int.
  if (k < 0) k = 0;
  if (k >= kToneCurveCount) k = kToneCurveCount - 1;
  return curves[static_cast<size_t>(k)];
}

// A byte beyond the last curve selects the last one, so any header value yields a usable table.
const std::array<uint8_t, 256>& ToneCurveForByte(uint8_t curveByte) {
  return ToneCurve(curveByte >= kToneCurveCount ? kToneCurveCount - 1 : curveByte);
}

}  // namespace zkm37::rawconv
