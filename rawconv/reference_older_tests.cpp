// The older pipelines' own steps, worked by hand: header parameters, the
// 8-bit tone table and level correction, the adaptive luminance filter at
// its thresholds, both enlargements at their edges, the final touches, and
// flat grey pictures through whole pipelines.
#include "rawconv/reference_older.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "rawconv/older_params.h"
#include "rawconv/older_pipelines.h"
#include "rawconv/tables.h"

namespace zkm37::rawconv {
namespace {

using namespace reference;

TEST(OlderParamsTest, EightBitOffsetsTruncateAndTheMatrixLeavesLuminanceForm) {
  std::array<uint8_t, 1024> h{};
  h[5] = 0xFF;  // -1
  h[6] = 0xFE;  // -2
  h[7] = 0xFD;  // -3
  h[8] = 0xFC;  // -4
  h[9] = 70;
  h[22] = 43;  // black 10
  h[0] = 4;    // matrix in luminance/colour-difference form
  h[13] = 64;  // Yv of column 0 only
  EightBitParams p = ReadEightBitParams(h, false, true);
  EXPECT_EQ(p.level.offset, (std::array<int, 4>{0, 0, 0, -1}));
  EXPECT_EQ(p.level.gain[kRed], 70);
  EXPECT_EQ(p.level.black, 10);
  EXPECT_EQ(p.matrix, (std::array<int, 9>{16, 0, 0, 16, 0, 0, 16, 0, 0}));
  // K = Q x M / 16: column 0 takes the sums of Q's rows.
  EXPECT_EQ(p.colour.y, (std::array<int, 3>{2048, 0, 0}));
  EXPECT_EQ(p.colour.cr, (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(p.colour.chromaOffset, 0);
  EXPECT_FALSE(p.final.useContrast);

  // The same bytes under a long header (800 only) are taken as they stand.
  h[28] = 29;
  p = ReadEightBitParams(h, true, false);
  EXPECT_NE(p.matrix[3], 16);
  EXPECT_EQ(p.colour.chromaOffset, 128);
  EXPECT_TRUE(p.final.useContrast);
}

TEST(OlderParamsTest, HueOfTheLongHeaderTurnsModulo360AndGreyStaysGrey) {
  std::array<uint8_t, 1024> a{}, b{};
  for (auto* h : {&a, &b}) {
    (*h)[13] = 16;
    (*h)[17] = 16;
    (*h)[21] = 16;
    (*h)[28] = 29;
  }
  a[29] = 0xFF;  // (256 x 3 + 255) >> 1 = 511 degrees
  a[30] = 0x0C;
  b[29] = 46;  // (256 x 1 + 46) >> 1 = 151 degrees
  b[30] = 0x04;
  EXPECT_EQ(ReadEightBitParams(a, true, false).matrix, ReadEightBitParams(b, true, false).matrix);

  // The hue turn keeps grey on the grey axis: each row sums to about 1.0.
  for (int degrees : {0, 60, 151, 300}) {
    const Matrix3 hm = HueMatrix(degrees);
    for (const auto& row : hm) EXPECT_NEAR(row[0] + row[1] + row[2], 16384, 8) << degrees;
  }
  const Matrix3 none = HueMatrix(0);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(none[i][i], 16384, 8);
  // Saturation byte 0 leaves only luminance weights in every row.
  const Matrix3 grey = SaturationMatrix(0);
  EXPECT_EQ(grey[0][0], 5056);
  EXPECT_EQ(grey[1][1], 9984);
  EXPECT_EQ(grey[2][2], 1343);
}

TEST(OlderParamsTest, Reads1024UAnd640LLayouts) {
  std::array<uint8_t, 1024> h{};
  h[11] = 10;
  h[15] = 0x40 | 0x01;  // ninth bits of the red and the blue-row green gains
  h[16] = 0x80;         // m0 = -128, 16 = 1.0
  h[25] = 12;           // black
  h[29] = 0xFF;         // hue 255 + 3 x 256 = 1023 half degrees
  h[30] = 0x0C;
  struct ShiftCase {
    uint8_t byte;
    int shift;
  };
  for (const ShiftCase c : {ShiftCase{255, 0}, ShiftCase{129, -63}, ShiftCase{127, 63}}) {
    h[26] = c.byte;
    const Params1024U p = Read1024UParams(h);
    EXPECT_EQ(p.levelShift, c.shift) << int{c.byte};
    EXPECT_EQ(p.colour.level.gain[kRed], 266);
    EXPECT_EQ(p.colour.level.gain[kGreenBlue], 256);
    EXPECT_EQ(p.colour.level.gain[kBlue], 0);
    EXPECT_EQ(p.colour.level.black, 12);
    EXPECT_EQ(p.colour.matrix[0], -512);  // at 64 = 1.0
    EXPECT_EQ(p.colour.hue, 1023 % 720);
  }
  // 640L: an offset byte of 253 is -3 and a matrix byte of 128 is -8.0; mode
  // 5 ignores the header's matrix.
  h[7] = 253;
  Params640L l = Read640LParams(h, false);
  EXPECT_EQ(l.level.offset[kRed], -3);
  EXPECT_EQ(l.level.gain[kRed], 10);
  EXPECT_DOUBLE_EQ(l.matrix[0], -8.0);
  l = Read640LParams(h, true);
  EXPECT_EQ(l.matrix, (std::array<double, 9>{1.3, -0.15, -0.15, -0.3, 1.3, 0, 0, -0.3, 1.3}));
}

TEST(OlderTablesTest, EightBitToneAndDegreeTables) {
  const auto& tone = Tone8Table();
  // The table's telling entries, copied here so that a changed anchor fails.
  const int telling[][2] = {{0, 0},     {1, 1},     {2, 2},     {3, 4},     {4, 5},     {8, 12},
                            {12, 18},   {16, 24},   {20, 36},   {24, 49},   {28, 62},   {32, 74},
                            {40, 90},   {48, 105},  {56, 118},  {64, 131},  {80, 153},  {96, 171},
                            {112, 186}, {128, 199}, {144, 208}, {160, 217}, {176, 224}, {192, 231},
                            {208, 238}, {224, 245}, {240, 252}, {255, 255}};
  for (const auto& t : telling) EXPECT_EQ(tone[static_cast<size_t>(t[0])], t[1]) << t[0];
  EXPECT_TRUE(std::is_sorted(tone.begin(), tone.end()));
  EXPECT_EQ(tone[6], 9);      // 5 + (12 - 5) x 2 / 4 = 8.5, rounded up
  EXPECT_EQ(tone[250], 254);  // 252 + 3 x 10 / 15
  const auto& sine = DegreeSineTable();
  const auto& cosine = DegreeCosineTable();
  EXPECT_EQ(cosine[0], 16384);
  EXPECT_EQ(cosine[1], 16381);
  EXPECT_EQ(cosine[2], 16374);
  EXPECT_EQ(sine[1], 285);
  EXPECT_EQ(sine[2], 571);
  EXPECT_EQ(sine[30], 8192);
  EXPECT_EQ(sine[90], 16384);
  EXPECT_EQ(cosine[90], 0);
  EXPECT_EQ(sine[180], 0);
  EXPECT_EQ(sine[270], -16384);
}

TEST(OlderStepsTest, EightBitLevelCorrection) {
  LevelParams level;
  level.black = 10;
  level.offset = {1, -1, 0, 0};
  level.gain = {64, 64, 128, 0};
  const auto& tone = Tone8Table();
  EXPECT_EQ(LevelAndTone8(255, kRed, {0, {1, 0, 0, 0}, {64, 64, 64, 64}}), 255);  // exactly 16384
  EXPECT_EQ(LevelAndTone8(5, kGreenRed, level), tone[0]);     // below black, then -1: negative
  EXPECT_EQ(LevelAndTone8(110, kRed, level), tone[101]);      // (100 + 1) x 64 >> 6
  EXPECT_EQ(LevelAndTone8(200, kBlue, level), tone[255]);     // 190 x 128 is past 16384
  EXPECT_EQ(LevelAndTone8(200, kGreenBlue, level), tone[0]);  // no gain
}

// A 3x3 neighbourhood: `base` everywhere, `centre` in the middle and the
// bottom row raised by `rise` (a gradient of 3 x rise, all across rows).
struct FilterCase {
  const char* what;
  const AdaptiveFilter* filter;
  int base, centre, rise;
  int expected;
};

TEST(OlderStepsTest, AdaptiveFilterAtItsThresholds) {
  const FilterCase cases[] = {
      // 800 sharpens around the value itself; t = 3 x rise / 10.
      {"800 flat", &kFilter800, 90, 90, 0, 90},
      {"800 t = 10: no change", &kFilter800, 0, 100, 34, 100},
      {"800 t = 11: gain 64", &kFilter800, 0, 100, 37, 176},
      {"800 t = 199: gain 64", &kFilter800, 0, 200, 664, 156},
      {"800 t = 200: gain 128", &kFilter800, 0, 200, 667, 110},
      // 640S smooths toward the mean.
      {"640S flat", &kFilter640S, 77, 77, 0, 77},
      {"640S t = 10: the mean", &kFilter640S, 0, 100, 34, 22},
      // 1024U: t = 3 x rise / 4, gains 104 from 33 and 168 at 64.
      {"1024U flat", &kFilter1024U, 500, 500, 0, 500},
      {"1024U t = 32: the mean", &kFilter1024U, 500, 500, 43, 514},
      {"1024U t = 33: gain 104", &kFilter1024U, 500, 500, 44, 490},
      {"1024U t = 64: gain 168", &kFilter1024U, 500, 500, 86, 452},
      // 640L: t = 2 gives the mean, t = 3 the high gain 130.
      {"640L t = 2: the mean", &kFilter640L, 500, 500, 7, 502},
      {"640L t = 3: gain 130", &kFilter640L, 500, 500, 10, 496},
      {"clamped below", &kFilter800, 0, 100, 700, 0},
  };
  for (const FilterCase& c : cases) {
    const int64_t b = c.base, r = c.base + c.rise;
    const int64_t n[3][3] = {{b, b, b}, {b, c.centre, b}, {r, r, r}};
    EXPECT_EQ(FilterSite(n, *c.filter), c.expected) << c.what;
  }
}

TEST(OlderStepsTest, EnlargementsAtTheirEdges) {
  // 8/5: output 0 reads source -1 (mirrored to 1) and 0; the last output
  // reads source 639 and 640 (mirrored to 638).
  std::vector<int16_t> line(640), out(1024);
  for (int i = 0; i < 640; ++i) line[static_cast<size_t>(i)] = static_cast<int16_t>(100 + i);
  line[638] = 900;
  line[639] = 1000;
  Enlarge8of5Line(line.data(), 1, 640, out.data(), 1);
  EXPECT_EQ(out[0], (3 * 101 + 13 * 100) >> 4);
  EXPECT_EQ(out[1], (9 * 100 + 7 * 101) >> 4);
  EXPECT_EQ(out[2], (15 * 101 + 102) >> 4);
  EXPECT_EQ(out[8], (3 * 104 + 13 * 105) >> 4);
  EXPECT_EQ(out[1023], (13 * 1000 + 3 * 900) >> 4);

  // 5/4: a constant block stays constant; a step is worked by hand.
  const int64_t flat[4] = {100, 100, 100, 100};
  const int64_t step[4] = {0, 0, 0, 255};
  int64_t o[5];
  Enlarge5of4Block(flat, o);
  for (int64_t v : o) EXPECT_EQ(v, 100);
  Enlarge5of4Block(step, o);
  EXPECT_EQ(std::vector<int64_t>(o, o + 5), (std::vector<int64_t>{0, 0, 0, 45, 255}));
}

TEST(OlderStepsTest, FinalTouches) {
  // Contrast on the luminance byte, in floating point, truncated.
  EXPECT_EQ(ContrastOf(200, 32), 200);
  EXPECT_EQ(ContrastOf(200, 48), 236);  // 72 x 1.5 + 128
  EXPECT_EQ(ContrastOf(20, 48), 0);     // -162 + 128, clamped
  EXPECT_EQ(ContrastOf(129, 33), 129);  // 1.03 + 128 truncates
  uint8_t pixel[3] = {100, 0, 0};       // grey
  FinalConversion(pixel, 1, {true, 64, 0});
  EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 3), (std::vector<uint8_t>{72, 72, 72}));
  uint8_t red[3] = {100, 20, 0};  // Cr 20
  FinalConversion(red, 1, {false, 32, 9});
  const auto& curve = ToneCurve(9);
  EXPECT_EQ(red[0], curve[100]);
  EXPECT_EQ(red[1], curve[(102400 - 731 * 20) >> 10]);
  EXPECT_EQ(red[2], curve[(102400 + 1436 * 20) >> 10]);

  uint8_t bytes[3] = {0, 100, 255};
  ToneAndShift(bytes, 3, 0, -63);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3), (std::vector<uint8_t>{0, 37, 192}));
}

// A flat grey picture through each older pipeline comes out grey; the
// reference and the fast version agree (and so do their planes, in full,
// in the comparison test).
TEST(OlderPipelinesTest, FlatGreyStaysGrey) {
  struct GreyCase {
    const char* what;
    int32_t mode;
    uint32_t selector;
    int expected;   // every byte
    int tolerance;  // 640L's truncated coefficients leave grey only close
  };
  const auto& tone = ToneTable();
  const GreyCase cases[] = {
      {"640S", 0, 0, Tone8Table()[100], 0},
      {"800 short", 4, 1, Tone8Table()[100], 0},
      {"1024U", 1, 2, tone[400] >> 2, 0},
      {"640L", 1, 0, tone[400] >> 2, 1},
  };
  std::vector<uint8_t> picture(1024 * 768 * 3);
  for (const GreyCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto row = ChoosePipeline(c.mode, c.selector);
    ASSERT_TRUE(row);
    const bool eightBit = row->pipeline == Pipeline::k640Short || row->pipeline == Pipeline::k800;
    std::array<uint8_t, 1024> h{};
    std::vector<int16_t> samples(640 * 480, 400);
    if (eightBit) {
      std::fill(h.begin() + 9, h.begin() + 13, 64);
      h[13] = h[17] = h[21] = 16;
      h[27] = 32;
      std::fill(reinterpret_cast<uint8_t*>(samples.data()),
                reinterpret_cast<uint8_t*>(samples.data()) + 640 * 480, 100);
    } else {
      std::fill(h.begin() + 11, h.begin() + 15, 64);
      h[16] = h[20] = h[24] = 16;
      h[27] = 32;
      h[28] = 32;
    }
    const OlderInput input = MakeOlderInput(*row, c.mode, h, samples.data());
    for (bool fast : {false, true}) {
      std::fill(picture.begin(), picture.end(), 7);
      PictureSize size;
      ASSERT_TRUE(fast ? RunOlderPipelineFast(input, picture.data(), &size)
                       : RunOlderPipelineReference(input, picture.data(), &size));
      const size_t bytes = static_cast<size_t>(size.width) * size.height * 3;
      const auto [lo, hi] = std::minmax_element(picture.begin(), picture.begin() + bytes);
      EXPECT_GE(*lo, c.expected - c.tolerance) << (fast ? "fast" : "reference");
      EXPECT_LE(*hi, c.expected) << (fast ? "fast" : "reference");
    }
  }
}

}  // namespace
}  // namespace zkm37::rawconv
