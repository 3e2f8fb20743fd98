/*
 * Translates the driver's vendor requests and alternate-setting choices into calls on a
 * VideoDevice, and USB results back into NTSTATUS codes. It keeps no stream state; the packet size
 * table given at construction supplies the size reported for a chosen setting.
 */
#include "platform/usbcam/device_class_driver.h"

namespace zkm37::usbcam {

NTSTATUS DeviceClassDriver::ControlVendorCommand(camclass::VendorDirection direction,
                                                 uint8_t request, uint16_t value, uint16_t index,
                                                 std::span<uint8_t> buffer) {
  const bool in = direction == camclass::VendorDirection::kIn;
  usb::ControlSetup setup;
  // An IN request gets type 0x80 | 0x40 | 0x00 = 0xC0, an OUT request 0x40.
  setup.requestType =
      static_cast<uint8_t>(usb::kTypeVendor | usb::kRecipientDevice | (in ? usb::kDirIn : 0));
  setup.request = request;
  setup.value = value;
  setup.index = index;
  setup.length = static_cast<uint16_t>(buffer.size());
  const usb::ControlResult result = device_.Control(setup, buffer);
  switch (result.status) {
    case usb::UsbStatus::kSuccess:
      break;
    case usb::UsbStatus::kStall:
      return STATUS_UNSUCCESSFUL;
    default:
      return STATUS_IO_DEVICE_ERROR;
  }
  // A short IN answer would leave the end of the caller's buffer unfilled, so it counts as a
  // failure even though the transfer completed.
  if (in && result.transferred < buffer.size()) return STATUS_UNSUCCESSFUL;
  return STATUS_SUCCESS;
}

NTSTATUS DeviceClassDriver::SelectAlternateInterface(camclass::InterfaceDescription& iface) {
  const uint8_t alt = iface.alternateSetting;
  // The range check comes first: setting 9 is refused without asking the device, and the table is
  // never indexed past its end.
  if (alt >= packetSizes_.size() || !device_.SelectAlternateSetting(iface.interfaceNumber, alt)) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (iface.pipeCount == 0) iface.pipeCount = 1;
  iface.pipes[0].maxPacketSize = packetSizes_[alt];
  return STATUS_SUCCESS;
}

}  // namespace zkm37::usbcam
