/*
 * Decides packet by packet what survives the frame-rate reduction. Set turns an average frame time
 * into a period and returns the gate to open; Advance then tests the clock against that period and
 * moves a four-state machine whose state carries over to the next packet.
 */
#include "capture/frame_rate_gate.h"

namespace zkm37::capture {

uint32_t GatePeriodFor(int64_t averageFrameTime) {
  int64_t ms = averageFrameTime / 10000;
  // Clamping before the subtraction keeps the period between 32 and 999, so the modulo in Advance
  // cannot divide by zero; 333333 gives 33, then 32.
  if (ms < kMinGatePeriod + 1) ms = kMinGatePeriod + 1;
  if (ms > kMaxGatePeriod + 1) ms = kMaxGatePeriod + 1;
  return static_cast<uint32_t>(ms - 1);
}

void FrameRateGate::Set(int64_t averageFrameTime) {
  period_ = GatePeriodFor(averageFrameTime);
  state_ = GateOpen;
}

GateOutput FrameRateGate::Advance(bool header, uint32_t packetClock) {
  const bool boundary = packetClock % period_ == 0;
  GateOutput out;
  switch (state_) {
    case GateOpen:
      if (!boundary) {
        if (header) {
          out.startsFrame = true;  // closes the kept frame; this one waits
          state_ = GateDeferred;
        } else {
          out.keep = true;
        }
      } else {
        out.keep = true;
        if (header) {
          out.startsFrame = true;
        } else {
          state_ = GateArmed;
        }
      }
      break;
    case GateArmed:
      out.keep = true;
      if (header) {
        out.startsFrame = true;
        state_ = GateOpen;
      }
      break;
    case GateDeferred:
      if (boundary) {
        if (header) {
          out.keep = true;
          state_ = GateOpen;
        } else {
          state_ = GateWaitHeader;
        }
      }
      break;
    case GateWaitHeader:
      if (header) {
        out.keep = true;
        state_ = GateOpen;
      }
      break;
  }
  return out;
}

}  // namespace zkm37::capture
