// A video-mode USB device as the host sees it: control transfers on endpoint
// 0, alternate-setting selection and one isochronous IN pipe.
//
// The emulated camera implements this, and so does the libusb backend for a
// real camera; the class-driver layer and the tests use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zkm37::usb {

// The camera's identity on the bus in video mode.
inline constexpr uint16_t kVideoVendorId = 0x7F5A;
inline constexpr uint16_t kVideoProductId = 0x0450;

// USB completion status of a transfer or of one isochronous packet.
enum class UsbStatus : uint32_t {
  kSuccess = 0,
  kStall = 1,  // the device refused the request
  kError = 2,  // CRC, bit stuffing, babble, ... : the packet's bytes are not to be trusted
  kTimeout = 3,
  kNoDevice = 4,
};

inline constexpr const char* UsbStatusName(UsbStatus status) {
  switch (status) {
    case UsbStatus::kSuccess:
      return "success";
    case UsbStatus::kStall:
      return "stall";
    case UsbStatus::kError:
      return "error";
    case UsbStatus::kTimeout:
      return "timeout";
    case UsbStatus::kNoDevice:
      return "no device";
  }
  return "unknown";
}

// bmRequestType bits used by the camera's vendor requests.
inline constexpr uint8_t kDirIn = 0x80;
inline constexpr uint8_t kTypeVendor = 0x40;
inline constexpr uint8_t kRecipientDevice = 0x00;
inline constexpr uint8_t kRecipientInterface = 0x01;
inline constexpr uint8_t kRecipientEndpoint = 0x02;

struct ControlSetup {
  uint8_t requestType = 0;  // bmRequestType
  uint8_t request = 0;      // bRequest
  uint16_t value = 0;       // wValue
  uint16_t index = 0;       // wIndex
  uint16_t length = 0;      // wLength
};

struct ControlResult {
  UsbStatus status = UsbStatus::kSuccess;
  size_t transferred = 0;  // bytes moved in the data stage
};

// One packet of the isochronous pipe as the host controller reports it.
struct IsoPacket {
  UsbStatus status = UsbStatus::kSuccess;
  std::vector<uint8_t> bytes;  // 0 or P bytes from a well-behaved camera
};

class VideoDevice {
 public:
  virtual ~VideoDevice() = default;

  // The whole configuration descriptor (wTotalLength bytes).
  virtual std::vector<uint8_t> ConfigurationDescriptor() = 0;

  // A control transfer. For IN requests `data` receives up to setup.length
  // bytes; for OUT requests it holds the setup.length bytes to send.
  virtual ControlResult Control(const ControlSetup& setup, std::span<uint8_t> data) = 0;

  // Selects an alternate setting of an interface; false when refused (for
  // example, not enough bus bandwidth).
  virtual bool SelectAlternateSetting(uint8_t interfaceNumber, uint8_t altSetting) = 0;

  // The next packet of the isochronous pipe: one per millisecond (USB frame).
  // `bytes` is reused by the caller between calls.
  virtual void NextIsoPacket(IsoPacket& packet) = 0;
};

}  // namespace zkm37::usb
