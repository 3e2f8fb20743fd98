// How the pages reach the driver.
//
// The COM host finds the camera itself in the device namespace: the cameras
// zkm37d publishes under video/, else under capture/, the first of indexes 0
// to 99 whose hardware id contains VID_7F5A&PID_0450 (compared upper-cased),
// and sends each request as one 32-byte property buffer over the camera's
// socket, waiting at most 3000 ms. The mapper extension sends the same buffer
// through the mapper's device-control callback.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/kernel/clock.h"
#include "platform/ks/ks_server.h"
#include "settingspages/page_device.h"
#include "settingspages/vfw_extension.h"

namespace zkm37::settingspages {

inline constexpr const char* kVendorId = "VID_7F5A";
inline constexpr const char* kProductId = "PID_0450";
inline constexpr int kMaxDeviceIndex = 100;

// Shows a message to the person at the desktop (text, caption).
using MessageBox = std::function<void(const std::string& text, const std::string& caption)>;
inline constexpr const char* kOpenFailedText = "WDM_open_dev failed";
inline constexpr const char* kOpenFailedCaption = "Device";

// True when an upper-cased hardware id names this camera model.
bool HardwareIdMatches(const std::string& hardwareId);

// The error code a page sees for a driver status.
uint32_t ErrorFromStatus(NTSTATUS status);

class SocketDriverAccess final : public DriverAccess {
 public:
  // Finds and connects the camera in the namespace at `root`. Without a
  // camera it shows the message box and returns an access whose every request
  // fails with code 1.
  static std::unique_ptr<SocketDriverAccess> Open(const std::string& root,
                                                  const MessageBox& message);
  uint32_t Request(bool set, uint32_t id, int32_t& value) override;

  bool connected() const { return client_ != nullptr; }
  const std::string& socketPath() const { return socketPath_; }

 private:
  SocketDriverAccess() = default;
  std::string socketPath_;
  std::unique_ptr<ks::Client> client_;
};

class CallbackDriverAccess final : public DriverAccess {
 public:
  explicit CallbackDriverAccess(kernel::Clock& clock) : clock_(clock) {}
  void Bind(vfw::DeviceControlCallback callback, void* context) {
    callback_ = callback;
    context_ = context;
  }
  uint32_t Request(bool set, uint32_t id, int32_t& value) override;

 private:
  kernel::Clock& clock_;
  vfw::DeviceControlCallback callback_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace zkm37::settingspages
