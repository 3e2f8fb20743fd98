/*
 * Answers the driver's control requests without a device. Each request is logged before its
 * outcome is decided, so `calls` also holds those that `fail` turns down. Only then does the model
 * act, storing bank writes in `slots` and filling the buffer for reads. Alternate settings are
 * logged first too, then answered from a table of packet sizes.
 */
#include "capture/testing/recording_camera.h"

#include <cstdio>
#include <ostream>

#include "capture/camera_protocol.h"
#include "common/byte_io.h"

namespace zkm37::capture::testing {

std::string Describe(const VendorCall& call) {
  char text[64];
  // The longest text, such as "OUT FF v=0xFFFF i=0xFFFF len=65535", has 34 characters and fits the
  // buffer.
  std::snprintf(text, sizeof text, "%s %02X v=0x%04X i=0x%04X len=%u",
                call.direction == VendorDirection::kIn ? "IN " : "OUT", call.request, call.value,
                call.index, call.length);
  return text;
}

std::ostream& operator<<(std::ostream& out, const VendorCall& call) {
  return out << Describe(call);
}

VendorCall Out(uint8_t request, uint16_t value, uint16_t index) {
  return {VendorDirection::kOut, request, value, index, 0};
}

VendorCall In(uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
  return {VendorDirection::kIn, request, value, index, length};
}

// The register number travels as the index and the data as the value.
VendorCall Reg(uint16_t reg, uint16_t data) {
  return Out(kRequestWriteRegister, data, reg);
}

NTSTATUS RecordingCamera::ControlVendorCommand(VendorDirection direction, uint8_t request,
                                               uint16_t value, uint16_t index,
                                               std::span<uint8_t> buffer) {
  const VendorCall call{direction, request, value, index, static_cast<uint16_t>(buffer.size())};
  calls.push_back(call);
  const NTSTATUS status = fail ? fail(call) : STATUS_SUCCESS;
  // A refused request leaves the model alone: no slot is written and no busy byte used up.
  if (!NT_SUCCESS(status)) return status;
  if (direction == VendorDirection::kOut) {
    if (request == kRequestFirmwareBank && index < slots.size()) slots[index] = value;
    return status;
  }
  switch (request) {
    case kRequestBusy:
      if (!buffer.empty()) buffer[0] = busyBytes.empty() ? 0 : busyBytes.front();
      // The last byte stays queued, so {1, 1, 0} answers 1, 1, 0, 0 and so on.
      if (busyBytes.size() > 1) busyBytes.pop_front();
      break;
    case kRequestFirmwareBank:
      if (buffer.size() >= 2 && index < slots.size()) StoreLe16(buffer.data(), slots[index]);
      break;
    case kRequestSnapshotButton:
      if (!buffer.empty()) buffer[0] = buttonPressed ? 1 : 0;
      break;
    default:
      for (uint8_t& b : buffer) b = 0;
      break;
  }
  return status;
}

NTSTATUS RecordingCamera::SelectAlternateInterface(InterfaceDescription& iface) {
  const uint8_t alt = iface.alternateSetting;
  altSelections.push_back(alt);
  // The range check must come first, as `alt` may be any byte and `altRefused` has only nine
  // entries.
  if (alt >= altPacketSizes.size() || altRefused[alt]) return STATUS_INSUFFICIENT_RESOURCES;
  if (iface.pipeCount == 0) iface.pipeCount = 1;
  iface.pipes[0].maxPacketSize = altPacketSizes[alt];
  return STATUS_SUCCESS;
}

}  // namespace zkm37::capture::testing
