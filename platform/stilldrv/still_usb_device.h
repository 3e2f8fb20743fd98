// A still-mode camera as the USB bus shows it: vendor control transfers on
// endpoint 0 and one bulk IN endpoint.
//
// The emulated still camera implements this, and so does the libusb backend
// for a real camera; the driver layer turns request records and pipe reads into
// these calls.
#pragma once

#include <span>

#include "platform/usb/usb_device.h"

namespace zkm37::stilldrv {

class StillUsbDevice {
 public:
  virtual ~StillUsbDevice() = default;

  // A control transfer. For IN requests `data` receives up to setup.length
  // bytes; for OUT requests it holds the setup.length bytes to send.
  virtual usb::ControlResult Control(const usb::ControlSetup& setup, std::span<uint8_t> data) = 0;

  // One read of the bulk IN endpoint: up to data.size() bytes. A camera with
  // nothing to send lets the read time out (kTimeout, nothing transferred).
  virtual usb::ControlResult BulkIn(std::span<uint8_t> data) = 0;
};

}  // namespace zkm37::stilldrv
