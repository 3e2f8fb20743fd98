/*
 * Checks the gate's state machine row by row and the period calculation at its limits. Each table
 * row starts a fresh gate, drives it to the starting state with real packets, sends one more
 * packet and compares both output flags and the next state. Two clock values, 64 and 65, stand for
 * on and off a boundary.
 */
#include "capture/frame_rate_gate.h"

#include <gtest/gtest.h>

namespace zkm37::capture {
namespace {

constexpr int64_t kThirtyFps = 333333;
constexpr uint32_t kBoundary = 64;  // a multiple of the 32 ms period
constexpr uint32_t kBetween = 65;   // not a multiple

// Brings a fresh gate (period 32) to `state` through its own transitions.
FrameRateGate GateIn(GateState state) {
  FrameRateGate gate;
  // 333333 / 10000 is 33, less 1 is 32, the period that both clock constants rely on.
  gate.Set(kThirtyFps);
  switch (state) {
    case GateOpen:
      break;
    case GateArmed:
      // No header at 64 % 32 == 0: an open gate becomes armed.
      gate.Advance(false, kBoundary);
      break;
    case GateDeferred:
      gate.Advance(true, kBetween);
      break;
    case GateWaitHeader:
      // A header at 65 defers the gate, then a boundary packet without a header moves it on to
      // waiting.
      gate.Advance(true, kBetween);
      gate.Advance(false, kBoundary);
      break;
  }
  // A wrong transition on the way is reported here, ahead of the mismatch it causes in the row
  // under test.
  EXPECT_EQ(gate.state(), state);
  return gate;
}

struct GateRow {
  GateState state;
  bool boundary;  // packet clock modulo the period is 0
  bool header;
  bool keep;
  bool startsFrame;
  GateState next;
};

class GateTableTest : public ::testing::TestWithParam<GateRow> {};

TEST_P(GateTableTest, Row) {
  const GateRow& row = GetParam();
  FrameRateGate gate = GateIn(row.state);
  const GateOutput out = gate.Advance(row.header, row.boundary ? kBoundary : kBetween);
  EXPECT_EQ(out.keep, row.keep);
  EXPECT_EQ(out.startsFrame, row.startsFrame);
  EXPECT_EQ(gate.state(), row.next);
}

// Every row of the gate's table; rows that do not depend on the boundary
// appear once for each.
INSTANTIATE_TEST_SUITE_P(
    AllRows, GateTableTest,
    ::testing::Values(GateRow{GateOpen, false, true, false, true, GateDeferred},
                      GateRow{GateOpen, false, false, true, false, GateOpen},
                      GateRow{GateOpen, true, true, true, true, GateOpen},
                      GateRow{GateOpen, true, false, true, false, GateArmed},
                      GateRow{GateArmed, false, true, true, true, GateOpen},
                      GateRow{GateArmed, true, true, true, true, GateOpen},
                      GateRow{GateArmed, false, false, true, false, GateArmed},
                      GateRow{GateArmed, true, false, true, false, GateArmed},
                      GateRow{GateDeferred, false, true, false, false, GateDeferred},
                      GateRow{GateDeferred, false, false, false, false, GateDeferred},
                      GateRow{GateDeferred, true, true, true, false, GateOpen},
                      GateRow{GateDeferred, true, false, false, false, GateWaitHeader},
                      GateRow{GateWaitHeader, false, true, true, false, GateOpen},
                      GateRow{GateWaitHeader, true, true, true, false, GateOpen},
                      GateRow{GateWaitHeader, false, false, false, false, GateWaitHeader},
                      GateRow{GateWaitHeader, true, false, false, false, GateWaitHeader}));

TEST(GatePeriodTest, FromTheAverageFrameTime) {
  // 339999 and 340000 sit on either side of a step: 33 gives 32, 34 gives 33. Zero and negative
  // times are raised to 33 and give 32, and from 10000000 on the cap of 1000 gives 999.
  const struct {
    int64_t averageFrameTime;
    uint32_t period;
  } cases[] = {
      {0, 32},         {-5, 32},        {333333, 32},     {339999, 32},
      {340000, 33},    {666666, 65},    {1000000, 99},    {9999999, 998},
      {10000000, 999}, {20000000, 999}, {INT64_MAX, 999},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GatePeriodFor(c.averageFrameTime), c.period) << c.averageFrameTime;
  }
  FrameRateGate gate;
  gate.Set(666666);
  EXPECT_EQ(gate.period(), 65u);
  EXPECT_EQ(gate.state(), GateOpen);
}

}  // namespace
}  // namespace zkm37::capture
