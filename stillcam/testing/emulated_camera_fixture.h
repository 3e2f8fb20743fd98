// Test fixture: the still library running against emulated still cameras in
// virtual time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/still/emulated_driver.h"
#include "emulator/still/still_camera.h"
#include "platform/kernel/virtual_clock.h"
#include "stillcam/still_environment.h"

namespace zkm37::stillcam::testing {

// Bytes that differ from block to block, so a misplaced piece shows.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

inline emulator::StillEntry RawEntry(std::string_view name, uint8_t attributes, uint32_t size) {
  emulator::StillEntry entry;
  emulator::MakeEntry(name, attributes, size, &entry.raw);
  return entry;
}

class EmulatedCameraTest : public ::testing::Test {
 protected:
  EmulatedCameraTest() : env_(driver_, clock_) {}

  // Adds the next camera (camera 0 first) and returns it.
  emulator::EmulatedStillCamera& AddCamera(emulator::StillCameraConfig config = {}) {
    const std::string path =
        driver_.AddCamera("camera" + std::to_string(cameras_.size()), std::move(config));
    cameras_.push_back(driver_.Camera(path));
    return *cameras_.back();
  }
  emulator::EmulatedStillCamera& Camera(size_t n = 0) { return *cameras_.at(n); }

  kernel::VirtualClock clock_;
  stilldrv::EmulatedStillDriver driver_{clock_};

 private:
  ScopedStillEnvironment env_;
  std::vector<std::shared_ptr<emulator::EmulatedStillCamera>> cameras_;
};

}  // namespace zkm37::stillcam::testing
