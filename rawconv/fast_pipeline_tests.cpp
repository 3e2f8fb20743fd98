// The fast long pipelines against the reference: the same bytes for random
// headers and mosaics of several kinds, also when several conversions run
// at the same time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "rawconv/geometry.h"
#include "rawconv/helper_thread.h"
#include "rawconv/long_pipelines.h"
#include "rawconv/older_pipelines.h"
#include "rawconv/pipeline_table.h"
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

TEST(FastPipelineTest, ConversionsAtTheSameTimeEachGiveTheirOwnPicture) {
  // A 1280, a 1024N and a 640S conversion on three threads, each three
  // times: one at a time holds the helper thread and the storage kept with
  // it, the others work alone in storage of their own. Each must give the
  // picture it gives alone.
  std::mt19937 rng(99);
  struct Picture {
    LongPipeline pipeline;
    std::array<uint8_t, 1024> header;
    std::vector<int16_t> samples;
    std::vector<uint8_t> expected;
  };
  std::vector<Picture> cases;
  cases.push_back({LongPipeline::k1280, RandomHeader(rng), MakeMosaic(Mosaic::kNoise10, rng), {}});
  cases.push_back({LongPipeline::k1024N, RandomHeader(rng), MakeMosaic(Mosaic::kEdges, rng), {}});
  for (Picture& c : cases) {
    std::vector<int16_t> work = c.samples;
    c.expected.assign(3686400, 0);
    PictureSize size;
    ASSERT_TRUE(
        RunLongPipelineReference(c.pipeline, c.header, work.data(), c.expected.data(), &size));
  }
  // The 640S picture: unit gains, the identity matrix, 8-bit samples.
  const auto row640 = ChoosePipeline(4, 0);
  ASSERT_TRUE(row640);
  std::array<uint8_t, 1024> header640{};
  for (size_t i = 9; i <= 12; ++i) header640[i] = 64;
  for (size_t i : {13u, 17u, 21u}) header640[i] = 16;
  std::vector<uint8_t> samples640(640 * 480);
  for (auto& s : samples640) s = static_cast<uint8_t>(rng());
  const OlderInput input640 = MakeOlderInput(*row640, 4, header640, samples640.data());
  std::vector<uint8_t> expected640(3686400, 0);
  PictureSize size640;
  ASSERT_TRUE(RunOlderPipelineReference(input640, expected640.data(), &size640));

  auto convertLong = [&](const Picture& c, int times) {
    int wrong = 0;
    std::vector<uint8_t> picture(3686400, 0);
    for (int t = 0; t < times; ++t) {
      PictureSize size;
      if (!RunLongPipelineFast(c.pipeline, c.header, c.samples.data(), picture.data(), &size) ||
          picture != c.expected) {
        ++wrong;
      }
    }
    return wrong;
  };
  {
    // With the helper taken, a conversion has to work alone.
    const auto held = HelperThread::TryLock();
    ASSERT_TRUE(held.owns_lock());
    EXPECT_EQ(convertLong(cases[0], 1), 0);
  }
  int wrong[3] = {0, 0, 0};
  std::thread first([&] { wrong[0] = convertLong(cases[0], 3); });
  std::thread second([&] { wrong[1] = convertLong(cases[1], 3); });
  std::thread third([&] {
    std::vector<uint8_t> picture(3686400, 0);
    for (int t = 0; t < 3; ++t) {
      PictureSize size;
      if (!RunOlderPipelineFast(input640, picture.data(), &size) || picture != expected640) {
        ++wrong[2];
      }
    }
  });
  first.join();
  second.join();
  third.join();
  EXPECT_EQ(wrong[0], 0) << "1280";
  EXPECT_EQ(wrong[1], 0) << "1024N";
  EXPECT_EQ(wrong[2], 0) << "640S";
}

}  // namespace
}  // namespace zkm37::rawconv
