#include "filters/picture_timing.h"

#include <gtest/gtest.h>

#include <vector>

namespace zkm37::filters {
namespace {

constexpr uint64_t kMs = 1000000;

TEST(PictureTiming, APictureIsPlacedWhenTheCameraDeliveredIt) {
  struct Read {
    uint64_t runningNs, nowMs, capturedMs, expectedNs;
  };
  struct Case {
    const char* what;
    std::vector<Read> reads;
  };
  const std::vector<Case> cases = {
      {"read at once", {{100 * kMs, 5000, 5000, 100 * kMs}, {133 * kMs, 5033, 5033, 133 * kMs}}},
      // Pictures that waited in the daemon (a pause) keep their spacing and
      // lie behind the clock, not ahead of it.
      {"read late, one after the other",
       {{900 * kMs, 6000, 5500, 400 * kMs},
        {901 * kMs, 6001, 5533, 433 * kMs},
        {902 * kMs, 6002, 5566, 466 * kMs}}},
      // The pipeline clock runs 1 % fast: the times follow it, not the
      // monotonic clock's spacing.
      {"a clock off the system's",
       {{1000 * kMs, 1000, 990, 990 * kMs}, {102000 * kMs, 101000, 100990, 101990 * kMs}}},
      {"older than the running time", {{10 * kMs, 5000, 4000, 0}}},
      {"a capture time ahead of now", {{50 * kMs, 5000, 5002, 50 * kMs}}},
      {"never backwards", {{200 * kMs, 5000, 4990, 190 * kMs}, {195 * kMs, 5001, 4996, 190 * kMs}}},
      {"no clock: the capture times' spacing",
       {{PictureTiming::kNone, 9000, 7000, 0}, {PictureTiming::kNone, 9100, 7033, 33 * kMs}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PictureTiming timing;
    for (const Read& r : c.reads) {
      EXPECT_EQ(timing.Place(r.runningNs, r.nowMs, r.capturedMs), r.expectedNs);
    }
  }
}

TEST(PictureTiming, ANewStreamStartsAfresh) {
  PictureTiming timing;
  EXPECT_EQ(timing.Place(500 * kMs, 1000, 1000), 500 * kMs);
  timing.Reset();
  // A later stream on a fresh pipeline may start at running time 0.
  EXPECT_EQ(timing.Place(20 * kMs, 2000, 1990), 10 * kMs);
  timing.Reset();
  EXPECT_EQ(timing.Place(PictureTiming::kNone, 3000, 2500), 0u);
}

}  // namespace
}  // namespace zkm37::filters
