// The fast long pipelines against the reference: the same bytes for random
// headers and mosaics of several kinds, and the entry's choice of path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "rawconv/geometry.h"
#include "rawconv/long_pipelines.h"
#include "rawconv/test_mosaics.h"

namespace zkm37::rawconv {
namespace {

using test_mosaics::Mosaic;

std::vector<int16_t> MakeMosaic(Mosaic kind, std::mt19937& rng) {
  return test_mosaics::MakeMosaic(kind, kSourceWidth, kSourceHeight, 1843200,
                                  rng);  // the sample buffer
}

std::array<uint8_t, 1024> RandomHeader(std::mt19937& rng) {
  std::array<uint8_t, 1024> h;
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : h) b = static_cast<uint8_t>(byte(rng));
  return h;
}

struct Case {
  Mosaic mosaic;
  LongPipeline pipeline;
  bool neutralHeader;  // gains near 1.0 and a plain matrix, so the rules see real structure
};

TEST(FastPipelineTest, GivesTheReferenceBytes) {
  const Case cases[] = {
      {Mosaic::kSmooth, LongPipeline::k1280, true},
      {Mosaic::kEdges, LongPipeline::k1280, true},
      {Mosaic::kNoise10, LongPipeline::k1280, false},
      {Mosaic::kAnyValue, LongPipeline::k1280, false},
      {Mosaic::kEightBit, LongPipeline::k1024N, false},
      {Mosaic::kSmooth, LongPipeline::k1024N, true},
      {Mosaic::kEdges, LongPipeline::k1024N, false},
  };
  std::mt19937 rng(20261215);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mosaic " << static_cast<int>(c.mosaic) << ", pipeline "
                                    << static_cast<int>(c.pipeline));
    std::array<uint8_t, 1024> header = RandomHeader(rng);
    if (c.neutralHeader) {
      for (int i = 7; i <= 10; ++i)
        header[static_cast<size_t>(i)] = static_cast<uint8_t>(rng() % 9);
      for (int i = 11; i <= 14; ++i)
        header[static_cast<size_t>(i)] = static_cast<uint8_t>(56 + rng() % 24);
      header[15] = 0;
      const uint8_t matrix[9] = {80, 0xF8, 0xF8, 0xF0, 90, 0xF0, 0, 0xE8, 88};
      for (int i = 0; i < 9; ++i) header[static_cast<size_t>(16 + i)] = matrix[i];
      header[25] = 0xAE;  // the ninth bits of the negative entries m1, m2, m3, m5, m7
      header[26] = 0;
      header[27] = static_cast<uint8_t>(rng() % 16);
      header[39] = static_cast<uint8_t>(200 + rng() % 56);
    }
    const std::vector<int16_t> mosaic = MakeMosaic(c.mosaic, rng);
    std::vector<int16_t> work = mosaic;
    std::vector<uint8_t> expected(3686400, 0), actual(3686400, 0);
    PictureSize refSize, fastSize;
    ASSERT_TRUE(
        RunLongPipelineReference(c.pipeline, header, work.data(), expected.data(), &refSize));
    ASSERT_TRUE(RunLongPipelineFast(c.pipeline, header, mosaic.data(), actual.data(), &fastSize));
    EXPECT_EQ(fastSize.width, refSize.width);
    EXPECT_EQ(fastSize.height, refSize.height);
    size_t mismatches = 0, first = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (expected[i] != actual[i] && mismatches++ == 0) first = i;
    }
    EXPECT_EQ(mismatches, 0u) << "first at byte " << first << " (row from bottom "
                              << first / (3 * static_cast<size_t>(refSize.width)) << ", column "
                              << (first / 3) % static_cast<size_t>(refSize.width) << ")";
  }
}

}  // namespace
}  // namespace zkm37::rawconv
