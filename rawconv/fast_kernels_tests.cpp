// The long pipelines' hand-written kernels against the reference steps on
// random rows, including values at the ends of their ranges, in whichever
// build the process uses (the tests labelled dispatch run again with
// ZKM37_FORCE_SCALAR=1 and with ZKM37_FORCE_GENERIC=1 for the baseline build).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "rawconv/colour_params.h"
#include "rawconv/fast_kernels.h"
#include "rawconv/reference_colour.h"
#include "rawconv/reference_finish.h"

namespace zkm37::rawconv {
namespace {

// Any 16-bit values, or the planes' 0..1023 with its ends often.
std::vector<int16_t> RandomRow(int n, bool any, std::mt19937& rng) {
  std::uniform_int_distribution<int> wide(-32768, 32767), level(0, 1023), pick(0, 3);
  std::vector<int16_t> v(static_cast<size_t>(n));
  for (auto& x : v) {
    const int p = pick(rng);
    x = static_cast<int16_t>(any ? wide(rng) : p == 0 ? 0 : p == 1 ? 1023 : level(rng));
  }
  return v;
}

// The runs that force the baseline build must get it, and the run that
// forces AVX2 must not get AVX-512, or they test one build twice and another
// never.
TEST(FastKernelsTest, ForcedRunsUseTheBaselineBuild) {
  auto forced = [](const char* variable) {
    const char* v = std::getenv(variable);
    return v != nullptr && std::strcmp(v, "1") == 0;
  };
  for (const char* variable : {"ZKM37_FORCE_SCALAR", "ZKM37_FORCE_GENERIC"}) {
    if (forced(variable)) {
      EXPECT_STREQ(fast::KernelsInUse(), "baseline") << variable;
    }
  }
  if (forced("ZKM37_FORCE_AVX2")) {
    EXPECT_STRNE(fast::KernelsInUse(), "AVX-512");
  }
}

TEST(FastKernelsTest, ToPixelsAndToBytesGiveTheReferencePixels) {
  std::mt19937 rng(7);
  // Rows the AVX2 build takes whole (multiples of 32), and one it finishes
  // with the loop.
  for (const int n : {32, 256, 1024, 1000}) {
    for (const bool any : {false, true}) {
      const auto y = RandomRow(n, any, rng), cr = RandomRow(n, any, rng),
                 cb = RandomRow(n, any, rng);
      std::vector<uint8_t> expected(static_cast<size_t>(3 * n)), got(expected.size());
      reference::ToPixels(y.data(), cr.data(), cb.data(), {n, 1}, expected.data());
      fast::ToPixels(y.data(), cr.data(), cb.data(), n, nullptr, got.data());
      EXPECT_EQ(got, expected) << "n " << n << (any ? ", any values" : "");
      std::vector<uint8_t> blue(static_cast<size_t>(n)), green(blue.size()), red(blue.size());
      fast::ToBytes(y.data(), cr.data(), cb.data(), blue.data(), green.data(), red.data(), n);
      for (int i = 0; i < n; ++i) {
        const size_t at = static_cast<size_t>(3 * i);
        ASSERT_EQ(blue[static_cast<size_t>(i)], expected[at]) << "n " << n << " site " << i;
        ASSERT_EQ(green[static_cast<size_t>(i)], expected[at + 1]) << "n " << n << " site " << i;
        ASSERT_EQ(red[static_cast<size_t>(i)], expected[at + 2]) << "n " << n << " site " << i;
      }
    }
  }
}

TEST(FastKernelsTest, SmoothGreenSitesGivesTheReferenceGreen) {
  constexpr int kW = 64, kH = 6, kPhase = 3;
  constexpr reference::PlaneSize kSize{kW, kH};
  std::mt19937 rng(5);
  // Green sites 0..1023, the estimates at colour sites -512..1535 (their
  // ends often), flags at colour sites random.
  std::uniform_int_distribution<int> level(0, 1023), estimate(-512, 1535), pick(0, 3), bit(0, 1);
  for (int round = 0; round < 20; ++round) {
    std::vector<int16_t> green(kW * kH);
    std::vector<uint8_t> flags(green.size());
    for (int r = 0; r < kH; ++r) {
      for (int c = 0; c < kW; ++c) {
        const size_t at = static_cast<size_t>(r * kW + c);
        if (IsGreen(KindAt(kPhase, r, c))) {
          green[at] = static_cast<int16_t>(pick(rng) == 0 ? 1023 : level(rng));
          continue;
        }
        const int p = pick(rng);
        green[at] = static_cast<int16_t>(p == 0 ? -512 : p == 1 ? 1535 : estimate(rng));
        flags[at] = static_cast<uint8_t>(round % 2 ? 1 : bit(rng));
      }
    }
    std::vector<int16_t> expected = green;
    reference::SmoothGreen(expected.data(), flags.data(), kSize, kPhase);
    auto g = [&](int r, int c) {
      return green[static_cast<size_t>(reference::Mirror(r, kH) * kW + reference::Mirror(c, kW))];
    };
    auto f = [&](int r, int c) {
      return static_cast<int16_t>(
          flags[static_cast<size_t>(reference::Mirror(r, kH) * kW + reference::Mirror(c, kW))]);
    };
    for (int r = 0; r < kH; ++r) {
      // The row's green sites and their neighbours, one column class.
      const int first = IsGreen(KindAt(kPhase, r, 0)) ? 0 : 1;
      std::vector<int16_t> in[5], fl[4], out(kW / 2);
      for (int m = 0; m < kW / 2; ++m) {
        const int c = first + 2 * m;
        const int dr[4] = {0, 0, -1, 1}, dc[4] = {-1, 1, 0, 0};
        in[0].push_back(g(r, c));
        for (int k = 0; k < 4; ++k) {
          in[1 + k].push_back(g(r + dr[k], c + dc[k]));
          fl[k].push_back(f(r + dr[k], c + dc[k]));
        }
      }
      fast::SmoothGreenSites(in[0].data(), in[1].data(), in[2].data(), in[3].data(), in[4].data(),
                             fl[0].data(), fl[1].data(), fl[2].data(), fl[3].data(), out.data(),
                             kW / 2);
      for (int m = 0; m < kW / 2; ++m) {
        ASSERT_EQ(out[static_cast<size_t>(m)],
                  expected[static_cast<size_t>(r * kW + first + 2 * m)])
            << "round " << round << " row " << r << " site " << m;
      }
    }
  }
}

TEST(FastKernelsTest, SharpenGivesTheReferenceLuminance) {
  constexpr int kW = 64, kH = 8;
  std::mt19937 rng(11);
  // Random luminance, and checkerboards and stripes of 0 and 1023 that take
  // the high-pass sums to their largest sizes.
  std::vector<std::vector<int16_t>> planes;
  for (int i = 0; i < 4; ++i) planes.push_back(RandomRow(kW * kH, false, rng));
  for (const int period : {1, 2}) {
    std::vector<int16_t> board(kW * kH), stripes(kW * kH);
    for (int r = 0; r < kH; ++r) {
      for (int c = 0; c < kW; ++c) {
        board[static_cast<size_t>(r * kW + c)] = ((r + c) / period) % 2 ? 1023 : 0;
        stripes[static_cast<size_t>(r * kW + c)] = (c / period) % 2 ? 0 : 1023;
      }
    }
    planes.push_back(board);
    planes.push_back(stripes);
  }
  for (const reference::Sharpening& s : {reference::kSharpening1280, reference::kSharpening1024}) {
    const fast::SharpenSetup setup = fast::MakeSharpenSetup(s);
    for (size_t p = 0; p < planes.size(); ++p) {
      const std::vector<int16_t>& luma = planes[p];
      std::vector<int16_t> expected(luma.size());
      reference::SharpenLuminance(luma.data(), expected.data(), {kW, kH}, s);
      // Rows with their columns -2..-1 and kW reflected, as the rings hold them.
      std::vector<std::vector<int16_t>> padded(kH, std::vector<int16_t>(kW + 3));
      for (int r = 0; r < kH; ++r) {
        for (int c = -2; c <= kW; ++c) {
          padded[static_cast<size_t>(r)][static_cast<size_t>(c + 2)] =
              luma[static_cast<size_t>(r * kW + reference::Mirror(c, kW))];
        }
      }
      for (int r = 0; r < kH; ++r) {
        const int16_t* at[4][4];
        for (int i = 0; i < 4; ++i) {
          const auto& row = padded[static_cast<size_t>(reference::Mirror(r - 2 + i, kH))];
          for (int k = 0; k < 4; ++k) at[i][k] = row.data() + k;
        }
        std::vector<int16_t> got(kW);
        fast::Sharpen(at, got.data(), kW, setup);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + r * kW))
            << "plane " << p << " row " << r << " limit " << s.limit;
      }
    }
  }
}

}  // namespace
}  // namespace zkm37::rawconv
