/*
 * Moves the exposure, gain and colour slots one small step per call toward what the scene needs.
 * The two loops run independently as the mode allows, and keep their state in the slots, so
 * settling takes many calls.
 */
#include "emulator/video/firmware.h"

#include <algorithm>

namespace zkm37::emulator {
namespace {

constexpr uint64_t kReferenceExposure = 791;
constexpr uint64_t kReferenceGain = 577;
constexpr uint16_t kMaxExposure = 1024;

// Moves v one step toward goal: an eighth of the way, at least 1, at most 4.
uint16_t StepToward(uint16_t v, uint32_t goal) {
  // A gap of 40 gives 5, cut to 4; a gap of 5 gives 0, raised to 1. The step never exceeds the
  // gap, so the goal is not overshot.
  if (v == goal) return v;
  const uint32_t gap = v < goal ? goal - v : v - goal;
  const uint32_t step = std::clamp<uint32_t>(gap / 8, 1, 4);
  return static_cast<uint16_t>(v < goal ? v + step : v - step);
}

}  // namespace

void Firmware::Step(const SceneStats& scene, int target, uint32_t lightPercent) {
  if (exposureLoopOn()) {
    uint16_t& exposure = slots_[1];
    uint16_t& gain = slots_[2];
    // Sorting the two slots keeps the limits valid whichever one holds the larger value.
    const uint16_t lowGain = std::min(slots_[8], slots_[9]);
    const uint16_t highGain = std::max(slots_[8], slots_[9]);
    // With exposure 791, gain 577 and light 100 this equals meanY. It multiplies in 64 bits before
    // dividing to keep precision.
    const uint64_t measured = uint64_t{scene.meanY} * exposure * gain * lightPercent /
                              (kReferenceExposure * kReferenceGain * 100);
    const int tolerance = std::max<int>(slots_[6], 1);
    const int t = std::clamp(target, 8, 248);
    if (static_cast<int64_t>(measured) < t - tolerance) {
      // Darker than wanted: longer exposure first, then more gain.
      const uint16_t step = static_cast<uint16_t>(std::max(exposure / 32, 1));
      if (exposure < kMaxExposure) {
        exposure = static_cast<uint16_t>(std::min<uint32_t>(exposure + step, kMaxExposure));
      } else if (gain < highGain) {
        gain = static_cast<uint16_t>(std::min<uint32_t>(gain + std::max(gain / 64, 1), highGain));
      }
    } else if (static_cast<int64_t>(measured) > t + tolerance) {
      // Brighter than wanted: less gain first, then shorter exposure.
      if (gain > lowGain) {
        gain = static_cast<uint16_t>(std::max<int>(gain - std::max(gain / 64, 1), lowGain));
      } else if (exposure > 1) {
        exposure = static_cast<uint16_t>(std::max(exposure - std::max(exposure / 32, 1), 1));
      }
    }
  }
  // The means are divisors below, so a scene without red or blue skips this loop.
  if (whiteBalanceLoopOn() && scene.meanR > 0 && scene.meanB > 0) {
    const uint32_t redGoal = std::min<uint32_t>(64 * scene.meanG / scene.meanR, 255);
    const uint32_t blueGoal = std::min<uint32_t>(64 * scene.meanG / scene.meanB, 255);
    slots_[4] = StepToward(slots_[4], redGoal);
    slots_[5] = StepToward(slots_[5], blueGoal);
  }
}

}  // namespace zkm37::emulator
