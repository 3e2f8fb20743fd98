// Where a camera picture belongs on a pipeline's running time. The daemon
// stamps each picture with the monotonic clock when the camera delivered it;
// the source reads it some time later. The picture's time is the running time
// at which it was read less its age, as a kernel-timestamped capture device
// does: pictures that waited (in a pause, behind a slow reader) keep their
// place, and a pipeline clock that runs a little off the system's never
// pulls the times away from it.
#pragma once

#include <cstdint>

namespace zkm37::filters {

class PictureTiming {
 public:
  static constexpr uint64_t kNone = UINT64_MAX;

  // The time in nanoseconds of a picture captured at `capturedMs`, read when
  // the running time is `runningNs` (kNone: no clock) and the monotonic clock
  // `nowMs`. Never earlier than the previous picture's time.
  uint64_t Place(uint64_t runningNs, uint64_t nowMs, uint64_t capturedMs) {
    uint64_t ns = 0;
    if (runningNs == kNone) {
      // Without a clock the capture times alone give the spacing.
      if (first_) firstMs_ = capturedMs;
      ns = capturedMs > firstMs_ ? (capturedMs - firstMs_) * kNsPerMs : 0;
    } else {
      const uint64_t ageNs = nowMs > capturedMs ? (nowMs - capturedMs) * kNsPerMs : 0;
      ns = runningNs > ageNs ? runningNs - ageNs : 0;
    }
    if (!first_ && ns < lastNs_) ns = lastNs_;
    first_ = false;
    lastNs_ = ns;
    return ns;
  }
  // A new stream: nothing before it counts.
  void Reset() { first_ = true; }

 private:
  static constexpr uint64_t kNsPerMs = 1000000;
  bool first_ = true;
  uint64_t firstMs_ = 0;
  uint64_t lastNs_ = 0;
};

}  // namespace zkm37::filters
