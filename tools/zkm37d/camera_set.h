// The cameras the daemon serves, as they come and go. A camera that arrives
// is hosted by the capture driver, given its socket and published under
// video/ and capture/ as the first free zkm37-N; one that leaves the bus (its
// stream found it gone, or it is no longer on the bus) is unpublished, its
// clients are disconnected and the driver uninitialises it, so the same camera
// plugged in again is served again.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/video/video_camera.h"
#include "platform/camclass/minidriver.h"
#include "platform/devices/device_namespace.h"
#include "platform/kernel/clock.h"
#include "platform/ks/ks_server.h"
#include "platform/policy/in_process_policy.h"
#include "platform/usb/usb_device.h"
#include "platform/usbcam/libusb_video_device.h"
#include "tools/zkm37d/camera_service.h"
#include "tools/zkm37d/driver_host.h"

namespace zkm37::daemon {

class CameraSet {
 public:
  using LogLine = std::function<void(const std::string& line)>;
  struct Setup {
    const camclass::DriverRegistration* driver = nullptr;
    kernel::Clock* clock = nullptr;
    policy::InProcessPolicy* policy = nullptr;  // shared by the cameras
    devices::DeviceNamespace* ns = nullptr;
    std::string root;  // the namespace's folder, for the sockets
    ks::Server::Access access;
    std::string recordDir;  // empty: no recordings
    LogLine log;            // cameras coming and going
    LogLine problem;        // a camera that cannot be served; empty: to `log`
    LogLine verbose;        // the rest; may be empty
    // Opens the USB camera at a place on the bus (null and a reason when it
    // cannot); empty: through libusb.
    std::function<std::unique_ptr<usb::VideoDevice>(const usbcam::LibusbCameraLocation& where,
                                                    std::string* error)>
        open;
  };

  explicit CameraSet(Setup setup);
  ~CameraSet();  // retires every camera
  CameraSet(const CameraSet&) = delete;
  CameraSet& operator=(const CameraSet&) = delete;

  // Hosts, serves and publishes one camera; `what` names it in messages and
  // `where` is its place on the bus (none for an emulated camera). False,
  // with the reason logged, when the driver or the namespace refused it.
  bool Add(std::unique_ptr<usb::VideoDevice> device, emulator::VideoCamera* emulated,
           const std::string& what, std::optional<usbcam::LibusbCameraLocation> where);

  // One look at the bus: retires the cameras that left it (a stream found the
  // camera gone, or a USB camera is not in `present`) and hosts the USB
  // cameras in `present` that are not served yet. A camera that cannot be
  // opened is tried at the next few looks (its access rights may come a moment
  // after it); one the driver would not take, or that never opened, is tried
  // again only after it has left the bus or another camera has been retired. `present` null:
  // the bus could not be read, so only cameras whose stream found them gone
  // are retired and nothing is added. `announce`: log each arrival (the
  // daemon's first look only logs it verbosely).
  void Update(const std::vector<usbcam::LibusbCameraLocation>* present, bool announce = true);

  void RetireAll();
  size_t size() const { return cameras_.size(); }

 private:
  struct Camera {
    std::string name;
    std::string what;
    std::optional<usbcam::LibusbCameraLocation> where;
    std::unique_ptr<DriverHost> host;
    std::unique_ptr<CameraService> service;
    std::unique_ptr<ks::Server> server;
  };
  std::string FreeName() const;
  // Unpublishes the camera, disconnects its clients and uninitialises it;
  // `leftTheBus` tells its stream's reader first and says so in the log.
  void Retire(Camera& cam, bool leftTheBus);
  void Verbose(const std::string& line) const {
    if (setup_.verbose) setup_.verbose(line);
  }
  void Problem(const std::string& line) const {
    (setup_.problem ? setup_.problem : setup_.log)(line);
  }

  Setup setup_;
  std::vector<std::unique_ptr<Camera>> cameras_;
  // USB cameras that could not be opened or that the driver would not take;
  // after kOpenTries looks they are left alone while they stay on the bus.
  struct Refusal {
    usbcam::LibusbCameraLocation where;
    unsigned tries = 0;
  };
  static constexpr unsigned kOpenTries = 5;
  std::vector<Refusal> refused_;
};

}  // namespace zkm37::daemon
