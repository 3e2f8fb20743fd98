// Finishing: the fixed tables, cored sharpening, the 5/4 enlargement and the
// pixel conversion.
#include "rawconv/reference_finish.h"

#include <gtest/gtest.h>

#include <vector>

#include "rawconv/geometry.h"
#include "rawconv/tables.h"

namespace zkm37::rawconv {
namespace {

using namespace reference;

TEST(TablesTest, ToneTablePassesThroughItsAnchorsAndNeverFalls) {
  const auto& tone = ToneTable();
  const int telling[][2] = {
      {0, 0},     {7, 1},     {13, 1},    {14, 21},    {32, 39},     {48, 58},    {64, 99},
      {80, 167},  {96, 217},  {128, 300}, {160, 367},  {192, 425},   {224, 478},  {256, 526},
      {320, 614}, {384, 688}, {448, 749}, {512, 798},  {576, 837},   {640, 870},  {704, 898},
      {768, 926}, {832, 954}, {896, 984}, {960, 1011}, {1020, 1023}, {1023, 1023}};
  for (const auto& t : telling) EXPECT_EQ(tone[static_cast<size_t>(t[0])], t[1]) << t[0];
  for (int i = 0; i <= 6; ++i) EXPECT_EQ(tone[static_cast<size_t>(i)], 0) << i;
  for (int i = 7; i <= 13; ++i) EXPECT_EQ(tone[static_cast<size_t>(i)], 1) << i;
  for (size_t i = 1; i < tone.size(); ++i) EXPECT_LE(tone[i - 1], tone[i]) << i;
  // Between anchors the straight line: 48 -> 58 and 64 -> 99 put level 56 at 78.5, so 79.
  EXPECT_EQ(tone[56], 79);
}

TEST(TablesTest, HueTables) {
  const auto& s = HueSineTable();
  const auto& c = HueCosineTable();
  const int rows[][3] = {{0, 0, 64},    {60, 32, 55},  {120, 55, 32}, {180, 64, 0},
                         {360, 0, -64}, {540, -64, 0}, {1, 1, 64},    {719, -1, 64}};
  for (const auto& r : rows) {
    EXPECT_EQ(s[static_cast<size_t>(r[0])], r[1]) << r[0];
    EXPECT_EQ(c[static_cast<size_t>(r[0])], r[2]) << r[0];
  }
}

TEST(TablesTest, ToneCurves) {
  for (int x = 0; x < 256; ++x) EXPECT_EQ(ToneCurve(0)[static_cast<size_t>(x)], x);
  EXPECT_EQ(ToneCurve(9)[64], 155);
  EXPECT_EQ(ToneCurve(9)[128], 199);
  EXPECT_EQ(ToneCurve(5)[64], 127);  // the square root curve: 255 sqrt(64/255) = 127.7
  for (int k = 0; k < kToneCurveCount; ++k) {
    const auto& curve = ToneCurve(k);
    EXPECT_EQ(curve[0], 0);
    EXPECT_EQ(curve[255], 255);
    for (size_t x = 1; x < 256; ++x) EXPECT_LE(curve[x - 1], curve[x]) << k << " " << x;
  }
  EXPECT_EQ(&ToneCurveForByte(0), &ToneCurve(0));
  EXPECT_EQ(&ToneCurveForByte(3), &ToneCurve(3));
  EXPECT_EQ(&ToneCurveForByte(200), &ToneCurve(9));
}

TEST(SharpeningTest, CoringAndGains) {
  // What a high-pass value d adds to the site: (g x d) >> 2.
  struct Case {
    int d;
    int added1280, added1024;
  } const cases[] = {
      {30, 0, 0},   {31, 23, 15},   {71, 53, 35},    {72, 54, 54},
      {73, 73, 54}, {100, 100, 75}, {500, 500, 375}, {-31, -24, -16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((SharpeningGain(c.d, kSharpening1280) * c.d) >> 2, c.added1280) << c.d;
    EXPECT_EQ((SharpeningGain(c.d, kSharpening1024) * c.d) >> 2, c.added1024) << c.d;
  }
}

TEST(SharpeningTest, FlatPlaneIsUntouchedAndFiltersSitHalfASiteBefore) {
  constexpr int n = 12;
  std::vector<int16_t> luma(n * n, 500), out(n * n);
  SharpenLuminance(luma.data(), out.data(), {n, n}, kSharpening1280);
  EXPECT_EQ(out, luma);

  // One site 200 above its flat surroundings, at (5, 5).
  luma[5 * n + 5] = 700;
  SharpenLuminance(luma.data(), out.data(), {n, n}, kSharpening1280);
  struct Site {
    int dr, dc;
    int value;
  } const sites[] = {
      {0, 0, 800},   // V = H = 50: all of d = 100 added
      {1, 0, 575},   // the bright site is row r-1: V 50, H 25
      {-1, 0, 500},  // it is row r+1: V -50, H 25; |d| = 25 is cored away
      {0, 1, 575},   // column x-1: V 25, H 50
      {0, -1, 500},  // column x+1: V 25, H -50
      {2, 0, 462},   // row r-2: V -50, three quarters of it
      {0, 2, 462},   // column x-2: H -50
      {1, 1, 537},   // (r-1, x-1): V 25, H 25
      {3, 0, 500},   // out of reach
  };
  for (const auto& s : sites) {
    EXPECT_EQ(out[static_cast<size_t>((5 + s.dr) * n + 5 + s.dc)], s.value) << s.dr << "," << s.dc;
  }
}

TEST(ResampleTest, QuadraticAtEachPhase) {
  struct Case {
    int prev, cur, next, phase;
    int value;
  } const cases[] = {
      // A ramp 0, 400, 800 read at -0.1, -0.3, -0.5, +0.3 and +0.1 of a site.
      {0, 400, 800, 26214, 359},
      {0, 400, 800, 13107, 279},
      {0, 400, 800, 0, 200},
      {0, 400, 800, 52428, 519},
      {0, 400, 800, 39321, 439},
      // Phase 0 is the midpoint of prev and cur, rounded toward the lower value.
      {101, 100, 0, 0, 100},
      {100, 101, 0, 0, 100},
      // Overshoot is clamped.
      {0, 1000, 1023, 52428, 1023},
      {1023, 20, 0, 52428, 0},
      {700, 700, 700, 13107, 700},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResampleValue(c.prev, c.cur, c.next, c.phase), c.value)
        << c.prev << " " << c.cur << " " << c.next << " @" << c.phase;
  }
}

TEST(ResampleTest, CentresPhasesAndMirroredEdges) {
  EXPECT_EQ(ResampleCentre(0), 0);
  EXPECT_EQ(ResampleCentre(2), 2);
  EXPECT_EQ(ResampleCentre(3), 2);
  EXPECT_EQ(ResampleCentre(959), 767);
  EXPECT_EQ(ResampleCentre(1279), 1023);

  auto v = [](int i) { return (i * 37) % 1000 + 10; };
  std::vector<int16_t> byColumn(kSourceSites), byRow(kSourceSites);
  for (int r = 0; r < kSourceHeight; ++r) {
    for (int c = 0; c < kSourceWidth; ++c) {
      byColumn[static_cast<size_t>(r * kSourceWidth + c)] = static_cast<int16_t>(v(c));
      byRow[static_cast<size_t>(r * kSourceWidth + c)] = static_cast<int16_t>(v(r));
    }
  }
  std::vector<int16_t> out(kOutputSites), rowBuffer(kSourceWidth);
  Enlarge(byColumn.data(), out.data(), rowBuffer.data());
  struct Column {
    int k, prev, cur, next, phase;
  } const columns[] = {
      {0, 1, 0, 1, 26214},  // at -0.1: column -1 mirrored to 1
      {2, 1, 2, 3, 0},      // phase 0: midpoint of columns 1 and 2
      {7, 5, 6, 7, 0},
      {959, 766, 767, 768, 39321},
      {1279, 1022, 1023, 1022, 39321},  // column 1024 mirrored to 1022
  };
  for (const auto& c : columns) {
    const int expected = ResampleValue(v(c.prev), v(c.cur), v(c.next), c.phase);
    EXPECT_EQ(out[static_cast<size_t>(c.k)], expected) << "column " << c.k;
    EXPECT_EQ(out[static_cast<size_t>(500 * kOutputWidth + c.k)], expected) << "column " << c.k;
  }
  EXPECT_EQ(out[2], v(2) + ((v(1) - v(2)) >> 1));

  Enlarge(byRow.data(), out.data(), rowBuffer.data());
  EXPECT_EQ(out[0], ResampleValue(v(1), v(0), v(1), 26214));
  // Row 959 samples row 767 at phase 0.6; row 768 is mirrored to 766.
  EXPECT_EQ(out[959 * kOutputWidth + 3], ResampleValue(v(766), v(767), v(766), 39321));
}

TEST(PixelsTest, CornersGreyAndByteOrder) {
  struct Case {
    int y, cr, cb;  // cr and cb with their 512
    int blue, green, red;
  } const cases[] = {
      {1023, 512, 512, 255, 255, 255}, {0, 512, 512, 0, 0, 0},
      {600, 512, 512, 150, 150, 150},  {3, 512, 512, 0, 0, 0},
      {512, 1020, 512, 128, 37, 255},  {0, 512, 0, 0, 44, 0},
      {1023, 0, 1020, 255, 255, 76},   {0, 0, 0, 0, 135, 0},
  };
  for (const auto& c : cases) {
    const int16_t y = static_cast<int16_t>(c.y), cr = static_cast<int16_t>(c.cr),
                  cb = static_cast<int16_t>(c.cb);
    uint8_t px[3];
    ToPixels(&y, &cr, &cb, {1, 1}, px);
    EXPECT_EQ(px[0], c.blue) << c.y << " " << c.cr << " " << c.cb;
    EXPECT_EQ(px[1], c.green) << c.y << " " << c.cr << " " << c.cb;
    EXPECT_EQ(px[2], c.red) << c.y << " " << c.cr << " " << c.cb;
  }
  // Bottom row first.
  const int16_t y[4] = {0, 0, 1023, 1023}, neutral[4] = {512, 512, 512, 512};
  uint8_t px[12];
  ToPixels(y, neutral, neutral, {2, 2}, px);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[11], 0);
}

}  // namespace
}  // namespace zkm37::rawconv
