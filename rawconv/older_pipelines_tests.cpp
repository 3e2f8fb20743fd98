// The fast older pipelines against their reference: the same bytes at every
// selector, mode and mosaic phase, on random headers and mosaics of several
// kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "rawconv/fast_kernels.h"
#include "rawconv/helper_thread.h"
#include "rawconv/older_pipelines.h"
#include "rawconv/pipeline_table.h"
#include "rawconv/test_mosaics.h"

namespace zkm37::rawconv {
namespace {

constexpr int kW = 640, kH = 480;

using test_mosaics::Mosaic;

// 640x480 samples as the pipeline reads them: bytes for the 8-bit
// pipelines, signed 16-bit values otherwise.
std::vector<int16_t> MakeSamples(Mosaic kind, bool eightBit, std::mt19937& rng) {
  std::vector<int16_t> m = test_mosaics::MakeMosaic(kind, kW, kH, kW * kH, rng);
  if (!eightBit) return m;
  std::vector<int16_t> bytes(kW * kH / 2);
  auto* out = reinterpret_cast<uint8_t*>(bytes.data());
  for (size_t i = 0; i < m.size(); ++i) out[i] = static_cast<uint8_t>(m[i] >> 2);
  return bytes;
}

// Random bytes, or a header a camera would write: small offsets, gains and
// a matrix near 1.0, neutral picture controls, some tone curve.
std::array<uint8_t, 1024> MakeHeader(bool camera, Pipeline pipeline, bool shortHeader,
                                     std::mt19937& rng) {
  std::array<uint8_t, 1024> h{};
  std::uniform_int_distribution<int> byte(0, 255);
  if (!camera) {
    for (auto& b : h) b = static_cast<uint8_t>(byte(rng));
    return h;
  }
  auto small = [&](int n) { return static_cast<uint8_t>(rng() % n); };
  const bool eightBit = pipeline == Pipeline::k640Short || pipeline == Pipeline::k800;
  if (eightBit) {
    // The short layout (a long header for 800 has been rewritten into it).
    for (int i = 5; i <= 8; ++i) h[static_cast<size_t>(i)] = static_cast<uint8_t>(small(16) - 8);
    for (int i = 9; i <= 12; ++i) h[static_cast<size_t>(i)] = static_cast<uint8_t>(56 + small(24));
    const int8_t m[9] = {20, -2, -2, -3, 22, -3, 0, -4, 20};
    for (int i = 0; i < 9; ++i) h[static_cast<size_t>(13 + i)] = static_cast<uint8_t>(m[i]);
    h[22] = small(40);
    if (shortHeader) {
      h[0] = rng() % 2 ? 4 : 0;
      h[27] = 32;
    } else {
      h[26] = static_cast<uint8_t>(small(40) - 20);
      h[27] = static_cast<uint8_t>(24 + small(16));
      h[28] = static_cast<uint8_t>(20 + small(20));
      h[29] = byte(rng);
      h[30] = static_cast<uint8_t>(byte(rng) & 0x0C);
      h[35] = small(12);
    }
    return h;
  }
  for (int i = 7; i <= 10; ++i) h[static_cast<size_t>(i)] = static_cast<uint8_t>(small(16) - 8);
  for (int i = 11; i <= 14; ++i) h[static_cast<size_t>(i)] = static_cast<uint8_t>(56 + small(24));
  h[15] = pipeline == Pipeline::k1024U ? small(2) : 0;
  const int8_t m[9] = {20, -2, -2, -3, 22, -3, 0, -4, 20};
  for (int i = 0; i < 9; ++i) h[static_cast<size_t>(16 + i)] = static_cast<uint8_t>(m[i]);
  h[25] = small(40);
  h[26] = static_cast<uint8_t>(small(40) - 20);
  h[27] = static_cast<uint8_t>(24 + small(16));
  h[28] = static_cast<uint8_t>(24 + small(16));
  h[29] = byte(rng);
  h[30] = static_cast<uint8_t>(byte(rng) & 0x0C);
  h[35] = small(12);
  return h;
}

struct Row {
  int32_t mode;
  uint32_t selector;
};

TEST(OlderPipelinesTest, FastGivesTheReferenceBytes) {
  // Every row of the table that reaches an older pipeline, with both phases
  // of the short-header modes and the fixed matrix of mode 5.
  const Row rows[] = {{0, 0}, {4, 0}, {1, 0}, {5, 0}, {0, 1}, {4, 1}, {7, 1}, {1, 2}, {5, 2}};
  const Mosaic mosaics[] = {Mosaic::kSmooth, Mosaic::kEdges, Mosaic::kNoise10, Mosaic::kAnyValue};
  std::mt19937 rng(20261215);
  // Each kind of mosaic is made once, in both sample forms.
  std::map<std::pair<Mosaic, bool>, std::vector<int16_t>> made;
  auto samplesOf = [&](Mosaic kind, bool eightBit) -> const std::vector<int16_t>& {
    auto& m = made[{kind, eightBit}];
    if (m.empty()) m = MakeSamples(kind, eightBit, rng);
    return m;
  };
  std::vector<uint8_t> expected(3686400), actual(3686400);
  int fastRuns = 0, caseNumber = 0;
  for (const Row& row : rows) {
    const auto chosen = ChoosePipeline(row.mode, row.selector);
    ASSERT_TRUE(chosen);
    const bool eightBit =
        chosen->pipeline == Pipeline::k640Short || chosen->pipeline == Pipeline::k800;
    for (int c = 0; c < 2; ++c, ++caseNumber) {
      // A header a camera would write and one of random bytes, each over a
      // different kind of mosaic.
      const bool camera = c == 0;
      const Mosaic mosaic = mosaics[static_cast<size_t>(caseNumber) % 4];
      SCOPED_TRACE(testing::Message() << "mode " << row.mode << ", selector " << row.selector
                                      << ", case " << c << ", mosaic " << static_cast<int>(mosaic));
      const auto header =
          MakeHeader(camera, chosen->pipeline, chosen->header == HeaderLayout::kShort, rng);
      const std::vector<int16_t>& samples = samplesOf(mosaic, eightBit);
      const OlderInput input = MakeOlderInput(*chosen, row.mode, header, samples.data());
      if (camera) {
        EXPECT_TRUE(OlderFastPathFits(input));
      }
      fastRuns += OlderFastPathFits(input);
      std::fill(expected.begin(), expected.end(), 0);
      std::fill(actual.begin(), actual.end(), 0);
      PictureSize refSize, fastSize;
      ASSERT_TRUE(RunOlderPipelineReference(input, expected.data(), &refSize));
      ASSERT_TRUE(RunOlderPipelineFast(input, actual.data(), &fastSize));
      EXPECT_EQ(fastSize.width, chosen->width);
      EXPECT_EQ(fastSize.height, chosen->height);
      EXPECT_EQ(refSize.width, chosen->width);
      EXPECT_EQ(refSize.height, chosen->height);
      const size_t bytes = static_cast<size_t>(refSize.width) * refSize.height * 3;
      size_t mismatches = 0, first = 0;
      for (size_t i = 0; i < bytes; ++i) {
        if (expected[i] != actual[i] && mismatches++ == 0) first = i;
      }
      EXPECT_EQ(mismatches, 0u) << "first at byte " << first << " (row from bottom "
                                << first / (3 * static_cast<size_t>(refSize.width)) << ", column "
                                << (first / 3) % static_cast<size_t>(refSize.width) << ")";
    }
  }
  EXPECT_GE(fastRuns, 12);
}

// lo, hi, or (half of the time) a value between them.
int PickNearEnds(std::mt19937& rng, int lo, int hi) {
  const unsigned r = rng() % 4;
  return r == 0 ? lo : r == 1 ? hi : std::uniform_int_distribution<int>(lo, hi)(rng);
}

// A row of coefficients of random signs whose sizes add up to at most total.
void SplitSizes(std::mt19937& rng, int (&row)[3], int total) {
  int left = total;
  for (int& v : row) {
    const int size = std::uniform_int_distribution<int>(0, left)(rng);
    v = rng() % 2 ? size : -size;
    left -= size;
  }
}

TEST(OlderPipelinesTest, SixteenBitKernelsMatchTheWideOnesUpToTheirBounds) {
  // The 8-bit pipelines keep their planes in 16 bits when the header's
  // coefficients bound them: red and blue within -509..764, green within
  // -127..382, luminance within kNarrowFilterLimit. Values at and near
  // those bounds, random and in runs, through both forms of each step.
  std::mt19937 rng(3);
  constexpr int kN = 320;
  auto pick = [&](int lo, int hi) { return PickNearEnds(rng, lo, hi); };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    alignas(32) int16_t red[kN], green[kN], blue[kN];
    for (int i = 0; i < kN; ++i) {
      red[i] = static_cast<int16_t>(pick(-509, 764));
      green[i] = static_cast<int16_t>(pick(-127, 382));
      blue[i] = static_cast<int16_t>(pick(-509, 764));
    }
    // Coefficients whose sums of sizes keep the results in bounds: up to
    // 2400 for luminance (764 x 2400 / 2048 < 900), 21000 for the others.
    fast::LumaChromaCoefficients k{};
    SplitSizes(rng, k.y, 2400 - 2 * 64);
    SplitSizes(rng, k.cr, 21000);
    SplitSizes(rng, k.cb, 21000);
    // Every fourth round adds nothing, as in the 640S pipeline.
    const bool adds = round % 4 != 0;
    k.brightness = adds ? std::uniform_int_distribution<int>(-64, 64)(rng) : 0;
    k.chromaOffset = adds && rng() % 2 ? 128 : 0;
    alignas(32) int32_t y32[kN], cr32[kN], cb32[kN];
    alignas(32) int16_t y16[kN], cr16[kN], cb16[kN];
    fast::LumaChroma8(red, green, blue, y32, cr32, cb32, kN, k);
    fast::LumaChroma8Narrow(red, green, blue, y16, cr16, cb16, kN, k);
    for (int i = 0; i < kN; ++i) {
      ASSERT_EQ(y16[i], y32[i]) << "site " << i;
      ASSERT_EQ(cr16[i], cr32[i]) << "site " << i;
      ASSERT_EQ(cb16[i], cb32[i]) << "site " << i;
    }
    // The filter over three rows of luminance within the bound (one value
    // readable beyond each end).
    alignas(32) int16_t rows[3][kN + 32];
    alignas(32) int32_t rows32[3][kN + 32];
    const int limit = fast::kNarrowFilterLimit;
    for (int r = 0; r < 3; ++r) {
      for (int i = 0; i < kN + 32; ++i) {
        rows[r][i] = static_cast<int16_t>(round % 3 == 0 ? ((i + r) % 2 ? limit : -limit)
                                                         : pick(-limit, limit));
        rows32[r][i] = rows[r][i];
      }
    }
    for (const bool towardMean : {true, false}) {
      const fast::FilterSetup f{110, 2000, 64, 128, towardMean, 255};
      alignas(32) int16_t narrow[kN], wide[kN];
      fast::FilterLumaNarrow(rows[0] + 16, rows[1] + 16, rows[2] + 16, narrow, kN, f);
      fast::FilterLuma32(rows32[0] + 16, rows32[1] + 16, rows32[2] + 16, wide, kN, f);
      for (int i = 0; i < kN; ++i) ASSERT_EQ(narrow[i], wide[i]) << "site " << i;
    }
  }
}

TEST(OlderPipelinesTest, RowPairPassMatchesTheStepsUpToTheirBounds) {
  // 640S's pass over a row pair (and over an output row) against the steps
  // it stands for, in 32 bits: runs of samples (0..255) and greens
  // (-127..382) at and near their ends, coefficients up to the sizes that
  // keep luminance within kNarrowFilterLimit and colour differences within
  // 8191, every mosaic phase.
  std::mt19937 rng(5);
  constexpr int kN = 320;
  auto pick = [&](int lo, int hi) { return PickNearEnds(rng, lo, hi); };
  // Which neighbours are greens: the diagonals' last four, the pairs' third
  // and fourth of each.
  constexpr bool kDiagonalGreen[8] = {false, false, false, false, true, true, true, true};
  constexpr bool kPairGreen[8] = {false, false, true, true, false, false, true, true};
  alignas(32) static int16_t values[2][2][10][kN];
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const int phase = round % 4;
    fast::LumaChromaCoefficients k{};
    // 764 x 2200 / 2048 + 64 < 900, 764 x 21000 / 2048 < 8191.
    SplitSizes(rng, k.y, 2200);
    SplitSizes(rng, k.cr, 21000);
    SplitSizes(rng, k.cb, 21000);
    k.brightness = round % 8 < 4 ? 0 : std::uniform_int_distribution<int>(-64, 64)(rng);
    fast::SiteRun runs[2][2];
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) {
        auto& v = values[i][j];
        const SiteKind kind = KindAt(phase, i, j);
        for (int x = 0; x < kN; ++x) {
          v[0][x] = static_cast<int16_t>(pick(-127, 382));
          v[1][x] = IsGreen(kind) ? v[0][x] : static_cast<int16_t>(pick(0, 255));
          for (int a = 0; a < 8; ++a) {
            const bool green = IsGreen(kind) ? kPairGreen[a] : kDiagonalGreen[a];
            v[2 + a][x] = static_cast<int16_t>(green ? pick(-127, 382) : pick(0, 255));
          }
        }
        runs[i][j] = {kind, v[0], v[1], {v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]}};
      }
    }
    alignas(32) int16_t y[2][2 * kN + 32];
    fast::PairedShares shares;
    fast::ColourPairShares(runs, kN, k, y[0] + 16, y[1] + 16, &shares);

    // The steps: red and blue, luminance and colour differences in 32 bits,
    // the rows put together, the 2x2 means and their shares.
    alignas(32) int32_t y32[2][2][kN], cr32[2][2][kN], cb32[2][2][kN];
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) {
        const fast::SiteRun& r = runs[i][j];
        alignas(32) int16_t red[kN], blue[kN];
        const int16_t* redOf = red;
        const int16_t* blueOf = blue;
        const auto& n = r.n;
        if (IsGreen(r.kind)) {
          fast::ColourFromPair(r.green, n[0], n[1], n[2], n[3], r.kind == kGreenRed ? red : blue,
                               kN);
          fast::ColourFromPair(r.green, n[4], n[5], n[6], n[7], r.kind == kGreenRed ? blue : red,
                               kN);
        } else {
          fast::ColourFromDiagonals(r.green, n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7],
                                    r.kind == kRed ? blue : red, kN);
          (r.kind == kRed ? redOf : blueOf) = r.sample;
        }
        fast::LumaChroma8(redOf, r.green, blueOf, y32[i][j], cr32[i][j], cb32[i][j], kN, k);
      }
    }
    for (int i = 0; i < 2; ++i) {
      for (int x = 0; x < 2 * kN; ++x) {
        ASSERT_EQ(y[i][16 + x], y32[i][x % 2][x / 2]) << "row " << i << " column " << x;
      }
    }
    // Of each 64 columns, 16k + (0..7) for k = 0..3, then 16k + (8..15).
    auto paired = [](int x) {
      const int group = (x >> 4) & 3, w = x & 15;
      return (x & ~63) + (w < 8 ? 8 * group + w : 32 + 8 * group + w - 8);
    };
    for (int x = 0; x < 2 * kN; ++x) {
      const int m = x / 2;
      auto mean = [&](const int32_t(&c)[2][2][kN]) {
        return std::clamp((c[0][0][m] + c[0][1][m] + c[1][0][m] + c[1][1][m]) >> 2, -128, 127);
      };
      const int r = mean(cr32), b = mean(cb32);
      ASSERT_EQ(shares.red[paired(x)], (1436 * r) >> 10) << "column " << x;
      ASSERT_EQ(shares.green[paired(x)], (-352 * b - 731 * r) >> 10) << "column " << x;
      ASSERT_EQ(shares.blue[paired(x)], (1815 * b) >> 10) << "column " << x;
    }

    // The output row: the filter (on rows made of these two and a third
    // at the luminance bound) and the finish from the shares.
    alignas(32) int16_t third[2 * kN + 32];
    for (int x = 0; x < 2 * kN + 32; ++x) {
      third[x] = static_cast<int16_t>(pick(-fast::kNarrowFilterLimit, fast::kNarrowFilterLimit));
    }
    for (int i = 0; i < 2; ++i) {
      y[i][15] = y[i][17];
      y[i][16 + 2 * kN] = y[i][14 + 2 * kN];
    }
    const fast::FilterSetup f{110, 2000, 64, 128, round % 2 == 0, 255};
    std::vector<uint8_t> pixels(3 * 2 * kN), expected(3 * 2 * kN);
    fast::FilterAndFinish(y[0] + 16, y[1] + 16, third + 16, shares, 2 * kN, f, pixels.data());
    alignas(32) int16_t yf[2 * kN];
    alignas(32) int32_t up[2 * kN + 2], mid[2 * kN + 2], down[2 * kN + 2];
    for (int x = 0; x < 2 * kN + 2; ++x) {
      up[x] = y[0][15 + x];
      mid[x] = y[1][15 + x];
      down[x] = third[15 + x];
    }
    fast::FilterLuma32(up + 1, mid + 1, down + 1, yf, 2 * kN, f);
    for (int x = 0; x < 2 * kN; ++x) {
      const int luma = std::clamp(int{yf[x]}, 0, 255);
      expected[3 * x] = static_cast<uint8_t>(std::clamp(luma + shares.blue[paired(x)], 0, 255));
      expected[3 * x + 1] =
          static_cast<uint8_t>(std::clamp(luma + shares.green[paired(x)], 0, 255));
      expected[3 * x + 2] = static_cast<uint8_t>(std::clamp(luma + shares.red[paired(x)], 0, 255));
    }
    ASSERT_EQ(pixels, expected);
  }
}

TEST(OlderPipelinesTest, ConversionsAtTheSameTimeEachGiveTheirOwnPicture) {
  // One conversion holds the helper thread and its storage; the others work
  // alone in storage of their own. None may see another's rows.
  const Row rows[] = {{4, 0}, {0, 1}, {1, 0}, {1, 2}};
  std::mt19937 rng(7);
  struct Case {
    std::array<uint8_t, 1024> header;
    std::vector<int16_t> samples;
    std::vector<uint8_t> expected;
  };
  std::vector<Case> cases(std::size(rows));
  std::vector<OlderInput> inputs;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto chosen = ChoosePipeline(rows[i].mode, rows[i].selector);
    ASSERT_TRUE(chosen);
    const bool eightBit =
        chosen->pipeline == Pipeline::k640Short || chosen->pipeline == Pipeline::k800;
    Case& c = cases[i];
    c.header = MakeHeader(true, chosen->pipeline, chosen->header == HeaderLayout::kShort, rng);
    c.samples = MakeSamples(i % 2 ? Mosaic::kEdges : Mosaic::kNoise10, eightBit, rng);
    inputs.push_back(MakeOlderInput(*chosen, rows[i].mode, c.header, c.samples.data()));
    c.expected.assign(3686400, 0);
    PictureSize size;
    ASSERT_TRUE(RunOlderPipelineReference(inputs.back(), c.expected.data(), &size));
  }
  auto convert = [&](size_t i, int times) {
    const Case& c = cases[i];
    int wrong = 0;
    std::vector<uint8_t> picture(3686400, 0);
    for (int t = 0; t < times; ++t) {
      PictureSize size;
      if (!RunOlderPipelineFast(inputs[i], picture.data(), &size) || picture != c.expected) ++wrong;
    }
    return wrong;
  };
  {
    // With the helper taken, a conversion has to work alone.
    const auto held = HelperThread::TryLock();
    ASSERT_TRUE(held.owns_lock());
    EXPECT_EQ(convert(0, 1), 0);
  }
  std::vector<int> wrong(cases.size(), 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < cases.size(); ++i)
    threads.emplace_back([&, i] { wrong[i] = convert(i, 3); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(wrong[i], 0) << "case " << i;

  // The reference (which the fast path also falls back on) keeps one set of
  // planes for the process: two conversions at once take turns with it.
  auto reference = [&](size_t i) {
    int bad = 0;
    std::vector<uint8_t> picture(3686400, 0);
    for (int t = 0; t < 2; ++t) {
      PictureSize size;
      if (!RunOlderPipelineReference(inputs[i], picture.data(), &size) ||
          picture != cases[i].expected) {
        ++bad;
      }
    }
    return bad;
  };
  int referenceWrong[2] = {0, 0};
  std::thread first([&] { referenceWrong[0] = reference(0); });
  std::thread second([&] { referenceWrong[1] = reference(1); });
  first.join();
  second.join();
  EXPECT_EQ(referenceWrong[0], 0);
  EXPECT_EQ(referenceWrong[1], 0);
}

}  // namespace
}  // namespace zkm37::rawconv
