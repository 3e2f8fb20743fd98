// The class driver's two services to the driver over a USB video device: one
// vendor request at a time on the default pipe, and the choice of an
// alternate setting of the video interface.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/camclass/class_driver_services.h"
#include "platform/usb/usb_device.h"

namespace zkm37::usbcam {

class DeviceClassDriver final : public camclass::CameraClassDriver {
 public:
  // `packetSizes`: what the first endpoint of each alternate setting 0..8 of
  // the video interface carries, as the configuration descriptor gives them.
  DeviceClassDriver(usb::VideoDevice& device, const std::array<uint16_t, 9>& packetSizes)
      : device_(device), packetSizes_(packetSizes) {}

  // A stall gives STATUS_UNSUCCESSFUL, any other failure
  // STATUS_IO_DEVICE_ERROR; an IN transfer that brings fewer bytes than asked
  // for fails too.
  NTSTATUS ControlVendorCommand(camclass::VendorDirection direction, uint8_t request,
                                uint16_t value, uint16_t index, std::span<uint8_t> buffer) override;
  // A refused setting gives STATUS_INSUFFICIENT_RESOURCES.
  NTSTATUS SelectAlternateInterface(camclass::InterfaceDescription& iface) override;

  usb::VideoDevice& device() { return device_; }
  uint16_t packetSize(uint8_t alt) const {
    return alt < packetSizes_.size() ? packetSizes_[alt] : 0;
  }

 private:
  usb::VideoDevice& device_;
  std::array<uint16_t, 9> packetSizes_;
};

}  // namespace zkm37::usbcam
