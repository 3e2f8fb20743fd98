// The 20-byte vendor request record that the still-mode driver takes with
// device control code 0x22000C, and how the driver performs it on the bus.
//
//   offset 0  u8   request      vendor request code
//   offset 1  u8   reserved
//   offset 2  u16  value
//   offset 4  u16  index
//   offset 6  u16  reserved
//   offset 8  u32  data address
//   offset 12 u32  length address
//   offset 16 u8   direction    1 = data from the camera, 0 = none / to the camera
//   offset 17 3    reserved
//
// A 32-bit address field cannot hold a pointer of this process: the record
// keeps its layout with both address fields 0, and the data buffer (whose size
// is the data length) travels beside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/usb/usb_device.h"

namespace zkm37::stilldrv {

inline constexpr size_t kRequestRecordSize = 20;

struct VendorRequest {
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  bool fromCamera = false;  // the direction byte
};

std::array<uint8_t, kRequestRecordSize> EncodeRequestRecord(const VendorRequest& request);

// Nullopt when the record is not 20 bytes or its direction byte is not 0 or 1.
std::optional<VendorRequest> DecodeRequestRecord(std::span<const uint8_t> record);

// The control transfer that carries a request with `length` data bytes: a
// vendor request to the device, value in wValue, index in wIndex.
usb::ControlSetup ToControlSetup(const VendorRequest& request, uint16_t length);

}  // namespace zkm37::stilldrv
