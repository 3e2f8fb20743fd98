// A stand-in for the camera's control endpoint: records every vendor request
// the driver sends and answers IN requests from a small model of the camera
// (busy byte, firmware bank, snapshot button), with failures on demand.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "capture/camera_class_driver.h"

namespace zkm37::capture::testing {

struct VendorCall {
  VendorDirection direction = VendorDirection::kOut;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;

  bool operator==(const VendorCall&) const = default;
};

// "OUT 00 v=0x0001 i=0x21A6" and the like, for readable test failures.
std::string Describe(const VendorCall& call);
std::ostream& operator<<(std::ostream& out, const VendorCall& call);

// Shorthands for expected sequences.
VendorCall Out(uint8_t request, uint16_t value, uint16_t index);
VendorCall In(uint8_t request, uint16_t value, uint16_t index, uint16_t length);
VendorCall Reg(uint16_t reg, uint16_t data);

class RecordingCamera final : public CameraClassDriver {
 public:
  NTSTATUS ControlVendorCommand(VendorDirection direction, uint8_t request, uint16_t value,
                                uint16_t index, std::span<uint8_t> buffer) override;
  NTSTATUS SelectAlternateInterface(InterfaceDescription& iface) override;

  std::vector<VendorCall> calls;
  // Busy bytes answered in turn; the last one repeats. Empty: always ready.
  std::deque<uint8_t> busyBytes;
  std::array<uint16_t, 10> slots{};  // the firmware bank; OUT writes land here
  bool buttonPressed = false;
  // Decides the status of each request (default: success).
  std::function<NTSTATUS(const VendorCall&)> fail;
  // Packet sizes of alternate settings 0..8, and which the bus refuses.
  std::array<uint16_t, 9> altPacketSizes = {0, 128, 384, 512, 640, 768, 896, 1023, 0};
  std::array<bool, 9> altRefused{};
  std::vector<uint8_t> altSelections;
};

}  // namespace zkm37::capture::testing
