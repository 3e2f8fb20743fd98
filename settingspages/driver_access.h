// How the pages reach the driver.
//
// The COM host finds the camera itself in the device namespace: the cameras
// zkm37d publishes under video/, else under capture/, the first of indexes 0
// to 99 whose hardware id contains VID_7F5A&PID_0450 (compared upper-cased),
// and sends each request as one 32-byte property buffer over the camera's
// socket, waiting at most 3000 ms. Only a daemon of a trusted user gets the
// requests. A camera that goes away (zkm37d stopped, restarted or stuck) is
// looked for again in the background, and taken again when it answers. The
// mapper extension sends the same buffer through the mapper's device-control
// callback.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/devices/device_namespace.h"
#include "platform/kernel/clock.h"
#include "platform/ks/ks_server.h"
#include "settingspages/page_device.h"
#include "settingspages/vfw_extension.h"

namespace zkm37::settingspages {

inline constexpr const char* kVendorId = "VID_7F5A";
inline constexpr const char* kProductId = "PID_0450";
inline constexpr int kMaxDeviceIndex = 100;

// Shows a message to the person at the desktop (text, caption, and the
// reason in detail).
using MessageBox = std::function<void(const std::string& text, const std::string& caption,
                                      const std::string& detail)>;
inline constexpr const char* kOpenFailedText = "WDM_open_dev failed";
inline constexpr const char* kOpenFailedCaption = "Device";

// True when an upper-cased hardware id names this camera model.
bool HardwareIdMatches(const std::string& hardwareId);

// The error code a page sees for a driver status.
uint32_t ErrorFromStatus(NTSTATUS status);

// The camera of this model in the namespace at `root`; nullopt and why not
// (no daemon, none serving this camera, a folder this user may not read).
std::optional<devices::PublishedDevice> FindCamera(const std::string& root, std::string& reason);

// One try to reach the camera: find it, connect, check who serves it, and
// with `probe` see that it answers a request in time. Without a client, the
// reason in words for a user.
struct CameraAttempt {
  std::unique_ptr<ks::Client> client;
  std::string name;
  std::string socketPath;
  std::string reason;
};
CameraAttempt ReachCamera(const std::string& root, bool probe);

class SocketDriverAccess final : public DriverAccess {
 public:
  // Finds and connects the camera in the namespace at `root`. Without a
  // camera it shows the message box (with the reason) and returns an access
  // whose requests fail with code 1 until Retry takes the camera.
  static std::unique_ptr<SocketDriverAccess> Open(const std::string& root,
                                                  const MessageBox& message);
  // Waits for a try that is under way (at most the request limit).
  ~SocketDriverAccess() override;
  uint32_t Request(bool set, uint32_t id, int32_t& value) override;
  const CameraLink& link() const override { return link_; }
  void Retry() override;

  bool connected() const { return client_ != nullptr; }
  const std::string& socketPath() const { return socketPath_; }

 private:
  struct Attempt;
  explicit SocketDriverAccess(std::string root);
  void Take(CameraAttempt attempt);
  void Lose(std::string reason);

  std::string root_;
  std::string socketPath_;
  std::unique_ptr<ks::Client> client_;
  CameraLink link_;
  std::unique_ptr<Attempt> attempt_;  // the background try, while there is one
  uint64_t lastAttemptMs_ = 0;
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
