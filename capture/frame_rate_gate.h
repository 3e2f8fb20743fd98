// The frame-rate gate: thins the camera's frames to about one per period.
//
// The camera sends frames at its own rate; the application asks for an average
// frame time. The gate looks at each packet (is it a frame header?) and at the
// packet clock (one tick per millisecond) and says whether the packet is kept
// and whether it starts a new raw frame. A header that arrives while no period
// boundary has passed since the last kept header closes the kept frame without
// being kept itself; packets are then dropped until the first header at or
// after the next boundary, which passes with its frame.
#pragma once

#include <cstdint>

namespace zkm37::capture {

enum GateState : uint32_t {
  GateOpen = 0,
  GateArmed = 1,
  GateDeferred = 2,
  GateWaitHeader = 3,
};

struct GateOutput {
  bool keep = false;
  bool startsFrame = false;
};

// Shortest and longest gate periods in milliseconds (30 and 1 frames a second).
inline constexpr uint32_t kMinGatePeriod = 32;
inline constexpr uint32_t kMaxGatePeriod = 999;

// The period for an average frame time in 100-nanosecond units: T / 10000 ms,
// raised to at least 33, capped at 1000, then minus 1.
uint32_t GatePeriodFor(int64_t averageFrameTime);

class FrameRateGate {
 public:
  // Sets the period for the requested average frame time and opens the gate.
  void Set(int64_t averageFrameTime);

  // One packet: `header` when its marker is the frame header; `packetClock` is
  // the clock after this packet's tick.
  GateOutput Advance(bool header, uint32_t packetClock);

  uint32_t period() const { return period_; }
  GateState state() const { return state_; }

 private:
  GateState state_ = GateOpen;
  uint32_t period_ = kMinGatePeriod;
};

}  // namespace zkm37::capture
