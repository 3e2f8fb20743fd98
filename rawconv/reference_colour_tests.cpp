// Colour reconstruction: header parameters, level correction, the adaptive
// green rule, smoothing, red and blue, highlight limit, the colour matrix with
// picture controls, and a grey mosaic through the whole pipeline.
#include "rawconv/reference_colour.h"

#include <gtest/gtest.h>

#include <vector>

#include "rawconv/colour_params.h"
#include "rawconv/long_pipelines.h"
#include "rawconv/raw_encoder.h"
#include "rawconv/tables.h"

namespace zkm37::rawconv {
namespace {

using namespace reference;
constexpr int kPhase = kLongPipelinePhase;

TEST(ColourParamsTest, ReadsNinthBitsSignsAndUnits) {
  std::array<uint8_t, 1024> h{};
  h[7] = 0xFB;   // red offset -5
  h[10] = 0x7F;  // green (blue rows) offset 127
  h[11] = 0x40;  // red gain low bits; bit 3 of byte 15 adds 256
  h[13] = 0x80;  // blue gain 128 (bit 1 of byte 15 clear)
  h[15] = 0x08 | 0x01;
  h[14] = 0x00;  // green (blue rows): 0 + 256
  h[16] = 0x40;  // m0 = 64
  h[17] = 0xC0;  // m1 = 0xC0 + 256 = 448 -> -64
  h[18] = 0xFF;  // m2 = 255 (no ninth bit)
  h[24] = 0x00;  // m8 = 0 + 256 (byte 26 bit 0) -> -256
  h[25] = 0x02;
  h[26] = 0x01;
  h[27] = 10;    // black 40
  h[28] = 0x80;  // brightness -256
  h[29] = 40;
  h[30] = 50;
  h[31] = 0xFF;  // hue 0x3FF = 1023, a turn and 303 half degrees
  h[32] = 0xC0;
  h[39] = 200;  // highlight 800
  const ColourParams p = ReadLongHeaderParams(h);
  EXPECT_EQ(p.level.offset[kRed], -5);
  EXPECT_EQ(p.level.offset[kGreenBlue], 127);
  EXPECT_EQ(p.level.gain[kRed], 64 + 256);
  EXPECT_EQ(p.level.gain[kBlue], 128);
  EXPECT_EQ(p.level.gain[kGreenBlue], 256);
  EXPECT_EQ(p.level.gain[kGreenRed], 0);
  EXPECT_EQ(p.matrix[0], 64);
  EXPECT_EQ(p.matrix[1], -64);
  EXPECT_EQ(p.matrix[2], 255);
  EXPECT_EQ(p.matrix[8], -256);
  EXPECT_EQ(p.level.black, 40);
  EXPECT_EQ(p.brightness, -256);
  EXPECT_EQ(p.contrast, 40);
  EXPECT_EQ(p.saturation, 50);
  EXPECT_EQ(p.hue, 303);
  EXPECT_EQ(p.highlight, 800);

  // The header maker writes what the reader reads.
  LongHeaderFields f;
  f.gain = {511, 0, 300, 64};
  f.matrix = {-256, 255, -1, 1, 0, -128, 100, -100, -200};
  f.hue = 719;
  const ColourParams q = ReadLongHeaderParams(MakeLongHeader(f, 0));
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(q.level.gain[k], f.gain[k]) << k;
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(q.matrix[i], f.matrix[i]) << i;
  EXPECT_EQ(q.hue, 719);
}

TEST(LevelAndToneTest, OffsetsGainsAndLimits) {
  // Phase 3 puts a red site at row 1, column 0.
  struct Case {
    const char* what;
    int16_t sample;
    int black, offset, gain;
    int toneIndex;
  } const cases[] = {
      {"plain", 300, 0, 0, 64, 300},
      {"below black becomes the offset", 10, 40, 20, 64, 20},
      {"negative offset", 100, 0, -30, 64, 70},
      {"gain 1.5", 200, 0, 0, 96, 300},
      {"gain rounds down", 3, 0, 0, 100, 4},
      {"product 65536 is past the top", 512, 0, 0, 128, 1023},
      {"nine-bit gain overflow", 1023, 0, 0, 511, 1023},
      {"below zero after the offset", 0, 0, -128, 64, 0},
      {"negative sample reads as black", -5, 0, 10, 64, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int16_t> plane = {0, 0, c.sample, 0};
    LevelParams level;
    level.black = c.black;
    level.gain = {c.gain, 64, 64, 64};
    level.offset = {c.offset, 0, 0, 0};
    LevelAndTone(plane.data(), {2, 2}, kPhase, level);
    EXPECT_EQ(plane[2], ToneTable()[static_cast<size_t>(c.toneIndex)]);
  }
  // Each kind takes its own offset and gain.
  std::vector<int16_t> plane(4, 100);
  LevelParams level;
  level.offset = {1, 2, 3, 4};
  level.gain = {64, 128, 192, 256};
  LevelAndTone(plane.data(), {2, 2}, kPhase, level);
  EXPECT_EQ(plane[0], ToneTable()[(104 * 256) >> 6]);  // Gb
  EXPECT_EQ(plane[1], ToneTable()[(103 * 192) >> 6]);  // B
  EXPECT_EQ(plane[2], ToneTable()[101]);               // R
  EXPECT_EQ(plane[3], ToneTable()[(102 * 128) >> 6]);  // Gr
}

// The green rule at the blue site (4, 5) of a 9x9 plane of 500s.
struct Neighbourhood {
  const char* what;
  int left, right, up, down, left2, right2, up2, down2;
  int green;
  int flag;
};

TEST(GreenTest, FlatBusyAndDirectionalRules) {
  const Neighbourhood cases[] = {
      // Dh = |2C - L2 - R2| + 2 |L - R|, likewise Dv; the centre is 500.
      {"both 199: plain average", 600, 501, 400, 301, 500, 499, 500, 499, 450, 1},
      {"both 200, a tie: vertical estimate", 600, 500, 400, 300, 500, 500, 500, 500, 350, 0},
      {"both 800: still directional", 700, 300, 900, 500, 500, 500, 500, 500, 700, 0},
      {"both 802: busy estimate", 700, 499, 900, 699, 300, 300, 300, 300, 765, 1},
      {"Dh 300 < Dv 500: horizontal", 650, 500, 750, 500, 500, 500, 500, 500, 575, 0},
      {"Dh 100, Dv 900: horizontal", 550, 500, 950, 500, 500, 500, 500, 500, 525, 0},
      {"Laplacian quarter truncates toward zero", 600, 500, 650, 500, 503, 500, 500, 500, 550, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int16_t> s(81, 500);
    auto at = [&](int r, int col) -> int16_t& { return s[static_cast<size_t>(r * 9 + col)]; };
    at(4, 4) = static_cast<int16_t>(c.left);
    at(4, 6) = static_cast<int16_t>(c.right);
    at(3, 5) = static_cast<int16_t>(c.up);
    at(5, 5) = static_cast<int16_t>(c.down);
    at(4, 3) = static_cast<int16_t>(c.left2);
    at(4, 7) = static_cast<int16_t>(c.right2);
    at(2, 5) = static_cast<int16_t>(c.up2);
    at(6, 5) = static_cast<int16_t>(c.down2);
    std::vector<int16_t> g(81);
    std::vector<uint8_t> f(81, 9);
    GreenWithFlags(s.data(), g.data(), f.data(), {9, 9}, kPhase, kGreenLimits1280);
    EXPECT_EQ(g[4 * 9 + 5], c.green);
    EXPECT_EQ(f[4 * 9 + 5], c.flag);
    // Green sites copy their sample and carry no flag.
    EXPECT_EQ(g[4 * 9 + 4], c.left);
    EXPECT_EQ(f[4 * 9 + 4], 0);
  }
}

TEST(GreenTest, SmoothsWhereThreeNeighboursWereEstimatedAndClamps) {
  // Green site (4, 4); its colour neighbours hold 200, 300, 400, 500.
  for (int flagged = 0; flagged <= 4; ++flagged) {
    SCOPED_TRACE(flagged);
    std::vector<int16_t> g(81, 100);
    std::vector<uint8_t> f(81, 0);
    const int neighbours[4] = {4 * 9 + 3, 4 * 9 + 5, 3 * 9 + 4, 5 * 9 + 4};
    for (int i = 0; i < 4; ++i) {
      g[static_cast<size_t>(neighbours[i])] = static_cast<int16_t>(200 + 100 * i);
      f[static_cast<size_t>(neighbours[i])] = i < flagged ? 1 : 0;
    }
    g[0] = -20;           // a colour site below range
    g[1 * 9 + 0] = 1100;  // one above
    SmoothGreen(g.data(), f.data(), {9, 9}, kPhase);
    EXPECT_EQ(g[4 * 9 + 4], flagged >= 3 ? (200 + 1400) / 6 : 100);
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[9], 1023);
  }
}

TEST(RedBlueTest, DiagonalTieTakesTopLeftToBottomRight) {
  // Red site (5, 4); blue on the diagonals (4, 3)-(6, 5) and (4, 5)-(6, 3).
  struct Case {
    const char* what;
    int tl, br, tr, bl;
    int blue;
  } const cases[] = {
      {"tie", 100, 200, 600, 700, (100 + 200) / 2},
      {"second diagonal smaller", 100, 300, 600, 700, (600 + 700) / 2},
      {"first diagonal smaller", 100, 150, 600, 700, (100 + 150) / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int16_t> s(81, 500), g(81, 500), red(81), blue(81);
    s[4 * 9 + 3] = static_cast<int16_t>(c.tl);
    s[6 * 9 + 5] = static_cast<int16_t>(c.br);
    s[4 * 9 + 5] = static_cast<int16_t>(c.tr);
    s[6 * 9 + 3] = static_cast<int16_t>(c.bl);
    s[5 * 9 + 4] = 321;
    RedAndBlue(s.data(), g.data(), red.data(), blue.data(), {9, 9}, kPhase);
    EXPECT_EQ(red[5 * 9 + 4], 321);
    EXPECT_EQ(blue[5 * 9 + 4], c.blue);
  }
  // Colour differences carry the green detail: at the green site (4, 4) (blue
  // left and right, red above and below) with green 600 among greens of 500.
  std::vector<int16_t> s(81, 300), g(81, 500), red(81), blue(81);
  g[4 * 9 + 4] = 600;
  s[3 * 9 + 4] = 251;  // red above: (251 + 300 + 1200 - 1000) / 2
  RedAndBlue(s.data(), g.data(), red.data(), blue.data(), {9, 9}, kPhase);
  EXPECT_EQ(red[4 * 9 + 4], 375);
  EXPECT_EQ(blue[4 * 9 + 4], 400);
}

TEST(HighlightTest, CapsRedAndBlueAtGreenOrThreshold) {
  struct Case {
    int threshold, red, blue, green;
    int red2, blue2;
  } const cases[] = {
      {0, 300, 100, 200, 200, 200},  // threshold byte 0: colour is lost
      {0, -5, 0, 200, -5, 0},        // not above 0: untouched
      {800, 900, 900, 100, 800, 800},
      {800, 900, 800, 850, 850, 800},
  };
  for (const auto& c : cases) {
    int16_t r = static_cast<int16_t>(c.red), b = static_cast<int16_t>(c.blue),
            g = static_cast<int16_t>(c.green);
    HighlightLimit(&r, &b, &g, 1, c.threshold);
    EXPECT_EQ(r, c.red2) << c.threshold << " " << c.red;
    EXPECT_EQ(b, c.blue2) << c.threshold << " " << c.blue;
    EXPECT_EQ(g, c.green);
  }
}

struct Ycc {
  int y, cr, cb;
};
Ycc ToYcc(int r, int g, int b, const ColourParams& p) {
  int16_t rr = static_cast<int16_t>(r), gg = static_cast<int16_t>(g), bb = static_cast<int16_t>(b);
  ColourToLuminance(&rr, &gg, &bb, 1, p);
  return {rr, gg - 512, bb - 512};
}

TEST(LuminanceTest, GreyHueSaturationAndLimits) {
  ColourParams p;
  p.matrix = {64, 0, 0, 0, 64, 0, 0, 0, 64};
  // Grey stays grey, luminance keeps its level.
  const Ycc grey = ToYcc(600, 600, 600, p);
  EXPECT_EQ(grey.y, 600);
  EXPECT_EQ(grey.cr, 0);
  EXPECT_EQ(grey.cb, 0);
  // Brightness and contrast about the middle level.
  p.brightness = 20;
  p.contrast = 64;
  EXPECT_EQ(ToYcc(600, 600, 600, p).y, ((600 + 20 - 512) * 2) + 512);
  p.contrast = 255;
  EXPECT_EQ(ToYcc(1000, 1000, 1000, p).y, 1023);
  EXPECT_EQ(ToYcc(0, 0, 0, p).y, 0);
  p.brightness = 0;
  p.contrast = 32;

  // A quarter turn of hue (index 180) takes (Cb, Cr) to (-Cr, Cb).
  const Ycc plain = ToYcc(800, 300, 100, p);
  ASSERT_NE(plain.cr, 0);
  ASSERT_NE(plain.cb, 0);
  p.hue = 180;
  const Ycc turned = ToYcc(800, 300, 100, p);
  EXPECT_EQ(turned.cr, plain.cb);
  EXPECT_EQ(turned.cb, -plain.cr);
  EXPECT_EQ(turned.y, plain.y);
  p.hue = 0;

  // Saturation stretches colour differences up to +508 and down to -512.
  p.saturation = 255;
  const Ycc loud = ToYcc(1023, 0, 0, p);
  EXPECT_EQ(loud.cr, 508);  // stored as 1020
  EXPECT_EQ(loud.cb, -512);
  p.saturation = 0;
  const Ycc mute = ToYcc(1023, 0, 0, p);
  EXPECT_EQ(mute.cr, 0);
  EXPECT_EQ(mute.cb, 0);
}

TEST(AveragingTest, TwoByTwoBlocksRoundDown) {
  std::vector<int16_t> cr = {1, 2, 10, 10, 3, 4, 10, 11};
  std::vector<int16_t> cb = {0, 0, 0, 0, 0, 0, 0, 3};
  AverageColourDifferences(cr.data(), cb.data(), {4, 2});
  EXPECT_EQ(cr, (std::vector<int16_t>{2, 2, 10, 10, 2, 2, 10, 10}));
  EXPECT_EQ(cb, (std::vector<int16_t>{0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(LongPipelineTest, GreyMosaicStaysGrey) {
  const auto header = MakeLongHeader(LongHeaderFields{}, 0);
  for (int level : {0, 400, 1023}) {
    SCOPED_TRACE(level);
    std::vector<int16_t> samples(1843200, static_cast<int16_t>(level));
    std::vector<uint8_t> picture(3686400);
    PictureSize size;
    ASSERT_TRUE(RunLongPipelineReference(LongPipeline::k1280, header, samples.data(),
                                         picture.data(), &size));
    EXPECT_EQ(size.width, 1280);
    EXPECT_EQ(size.height, 960);
    const uint8_t expected = static_cast<uint8_t>(ToneTable()[static_cast<size_t>(level)] >> 2);
    size_t wrong = 0;
    for (uint8_t b : picture) wrong += b != expected;
    EXPECT_EQ(wrong, 0u) << "expected every byte " << int(expected);
  }
}

}  // namespace
}  // namespace zkm37::rawconv
