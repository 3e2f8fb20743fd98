// The camera's exposure and white-balance firmware and its parameter bank.
//
// Ten 16-bit slots hold the firmware's working values: 0 a switch word,
// 1 exposure time (1/120 s units), 2 gain, 4 and 5 red and blue gains,
// 6 the loop's tolerance, 8 and 9 the lowest and highest gain it may use.
// The mode (0 both loops off, 1 white balance, 3 exposure, 4 both) says which
// loops run. Each frame the camera takes, the running loops move the slots one
// step toward what the scene needs, so the host reads back learned values.
//
// The sensor model is simple: the measured brightness is the scene's mean
// luma times exposure x gain relative to the power-on values, times the
// scene's light level; the white balance loop brings red and blue to green
// on the scene's mean colour with unity at 64.
#pragma once

#include <array>
#include <cstdint>

#include "emulator/video/picture_source.h"

namespace zkm37::emulator {

inline constexpr size_t kFirmwareSlots = 10;
inline constexpr std::array<uint16_t, kFirmwareSlots> kPowerOnSlots = {4,  791, 577, 0,   72,
                                                                       99, 6,   0,   550, 625};

class Firmware {
 public:
  Firmware() = default;

  uint16_t Slot(size_t i) const { return i < kFirmwareSlots ? slots_[i] : 0; }
  void SetSlot(size_t i, uint16_t v) {
    if (i < kFirmwareSlots) slots_[i] = v;
  }
  uint8_t mode() const { return mode_; }
  void SetMode(uint8_t mode) { mode_ = mode; }
  bool exposureLoopOn() const { return mode_ == 3 || mode_ == 4; }
  bool whiteBalanceLoopOn() const { return mode_ == 1 || mode_ == 4; }

  // One step of the running loops for a frame of `scene`, aiming at mean
  // luma `target`; lightPercent is the scene's light level (100 = the light
  // the power-on exposure suits).
  void Step(const SceneStats& scene, int target, uint32_t lightPercent);

 private:
  std::array<uint16_t, kFirmwareSlots> slots_ = kPowerOnSlots;
  uint8_t mode_ = 0;
};

}  // namespace zkm37::emulator
