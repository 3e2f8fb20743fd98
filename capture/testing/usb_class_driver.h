// A stand-in for the class driver's services over a USB video device (the
// emulated camera in tests): vendor requests as control transfers to the
// device, and alternate-setting selection.
#pragma once

#include <array>
#include <cstdint>

#include "capture/camera_class_driver.h"
#include "platform/usb/usb_device.h"

namespace zkm37::capture::testing {

class UsbClassDriver final : public CameraClassDriver {
 public:
  // `packetSizes`: the maximum packet size of each alternate setting 0..8, as
  // the camera's configuration descriptor gives them.
  UsbClassDriver(usb::VideoDevice& device, const std::array<uint16_t, 9>& packetSizes)
      : device_(device), packetSizes_(packetSizes) {}

  // A failed transfer gives STATUS_UNSUCCESSFUL (stall) or
  // STATUS_IO_DEVICE_ERROR; an IN transfer that brings fewer bytes than asked
  // for fails too.
  NTSTATUS ControlVendorCommand(VendorDirection direction, uint8_t request, uint16_t value,
                                uint16_t index, std::span<uint8_t> buffer) override;
  NTSTATUS SelectAlternateInterface(InterfaceDescription& iface) override;

  usb::VideoDevice& device() { return device_; }

 private:
  usb::VideoDevice& device_;
  std::array<uint16_t, 9> packetSizes_;
};

}  // namespace zkm37::capture::testing
