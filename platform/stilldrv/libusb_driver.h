// The still-mode driver for cameras on the USB bus, on libusb.
//
// Every device with the still-mode identity is one interface of the
// still-camera class; its path is "usb:BUS-PORT[.PORT...]" (its place on the
// bus, stable while it stays plugged in). The control channel performs vendor
// control transfers on endpoint 0; the pipe reads the bulk IN endpoint of
// interface 0, which it claims (detaching a kernel driver if one has it).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/stilldrv/still_driver.h"
#include "platform/usb/libusb_owners.h"

namespace zkm37::stilldrv {

inline constexpr const char* kUsbPathPrefix = "usb:";

// Time-out of one control transfer or bulk read on the bus.
inline constexpr unsigned kUsbTimeoutMs = 5000;

// "VVVV:PPPP" (hexadecimal) to a vendor and product id.
std::optional<std::pair<uint16_t, uint16_t>> ParseUsbId(const std::string& text);

class LibusbStillDriver final : public StillDriver {
 public:
  LibusbStillDriver(uint16_t vendorId, uint16_t productId);
  ~LibusbStillDriver() override;
  LibusbStillDriver(const LibusbStillDriver&) = delete;
  LibusbStillDriver& operator=(const LibusbStillDriver&) = delete;

  // Null when libusb cannot be initialised or cannot list the bus.
  std::unique_ptr<InterfaceList> ClassDevices(const Guid& interfaceClass) override;
  std::unique_ptr<DeviceFile> Open(const std::string& path, int* lastError) override;

  class Session;

 private:
  bool EnsureContext();

  const uint16_t vendorId_;
  const uint16_t productId_;
  std::mutex mutex_;
  usb::LibusbContext context_;
  bool initFailed_ = false;
  // Open devices, shared by a camera's control channel and pipe.
  std::map<std::string, std::weak_ptr<Session>> sessions_;
};

}  // namespace zkm37::stilldrv
