#include "tools/zkm37d/camera_set.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "common/status.h"

namespace zkm37::daemon {
namespace {

bool SamePlace(const usbcam::LibusbCameraLocation& a, const usbcam::LibusbCameraLocation& b) {
  return a.bus == b.bus && a.address == b.address;
}

bool Contains(const std::vector<usbcam::LibusbCameraLocation>& list,
              const usbcam::LibusbCameraLocation& where) {
  return std::any_of(list.begin(), list.end(),
                     [&](const auto& other) { return SamePlace(other, where); });
}

}  // namespace

CameraSet::CameraSet(Setup setup) : setup_(std::move(setup)) {}

CameraSet::~CameraSet() {
  RetireAll();
}

std::string CameraSet::FreeName() const {
  for (unsigned n = 1;; ++n) {
    std::string name = "zkm37-" + std::to_string(n);
    const bool taken = std::any_of(cameras_.begin(), cameras_.end(),
                                   [&](const auto& cam) { return cam->name == name; });
    if (!taken) return name;
  }
}

bool CameraSet::Add(std::unique_ptr<usb::VideoDevice> device, emulator::VideoCamera* emulated,
                    const std::string& what, std::optional<usbcam::LibusbCameraLocation> where) {
  auto cam = std::make_unique<Camera>();
  cam->name = FreeName();
  cam->what = what;
  cam->where = where;
  cam->host = std::make_unique<DriverHost>(*setup_.driver, *setup_.clock, setup_.policy->Connect(),
                                           std::move(device), emulated);
  if (!setup_.recordDir.empty()) cam->host->RecordInto(setup_.recordDir, cam->name);
  const NTSTATUS status = cam->host->Initialize();
  if (!NT_SUCCESS(status)) {
    Problem(what + ": the driver did not initialise it: " + StatusName(status) +
            (status == STATUS_OBJECT_NAME_COLLISION ? " (a camera of this kind is already running)"
                                                    : ""));
    return false;
  }
  cam->service = std::make_unique<CameraService>(*setup_.clock, *cam->host, cam->name,
                                                 usbcam::kVideoHardwareId);
  if (setup_.verbose) cam->service->log = setup_.verbose;
  const std::string socketPath = setup_.root + "/" + cam->name + ".sock";
  std::string error;
  cam->server = ks::Server::Listen(socketPath, *cam->service, setup_.access, &error);
  if (!cam->server) {
    Problem(what + ": " + error);
    cam->host->Uninitialize();
    return false;
  }
  const devices::PublishedDevice entry{cam->name, socketPath, usbcam::kVideoHardwareId,
                                       static_cast<int>(getpid())};
  if (!NT_SUCCESS(setup_.ns->Publish(devices::kCategoryVideo, entry)) ||
      !NT_SUCCESS(setup_.ns->Publish(devices::kCategoryCapture, entry))) {
    Problem(what + ": cannot publish it as " + cam->name);
    Ignore(setup_.ns->Unpublish(devices::kCategoryVideo, cam->name));
    cam->server->Stop();
    cam->host->Uninitialize();
    return false;
  }
  Verbose(what + " is " + cam->name + " on " + socketPath);
  cameras_.push_back(std::move(cam));
  return true;
}

void CameraSet::Retire(Camera& cam, bool leftTheBus) {
  Ignore(setup_.ns->Unpublish(devices::kCategoryVideo, cam.name));
  Ignore(setup_.ns->Unpublish(devices::kCategoryCapture, cam.name));
  if (leftTheBus) {
    // Gone from the bus: the stream's reader is told the camera was unplugged
    // (the look at the bus may find it gone before the stream does), and the
    // client gets a moment to take that answer and close before it is cut off.
    cam.host->MarkUnplugged();
    for (int i = 0; i < 50 && cam.service->StreamHeld(); ++i) setup_.clock->SleepMs(20);
  }
  // Closing the stream first wakes a client's waiting read, so the server's
  // stop does not wait for it; the stop drops what clients still queued.
  cam.service->CloseStream();
  cam.server->Stop();  // disconnects every client: their streams close
  cam.service->CloseStream();
  cam.host->Uninitialize();
  if (leftTheBus) {
    setup_.log(cam.name + " (" + cam.what + ") left the bus; no longer served");
  } else {
    Verbose(cam.name + " uninitialised");
  }
}

void CameraSet::Update(const std::vector<usbcam::LibusbCameraLocation>* present, bool announce) {
  for (auto it = cameras_.begin(); it != cameras_.end();) {
    Camera& cam = **it;
    const bool gone =
        cam.host->Unplugged() || (present && cam.where && !Contains(*present, *cam.where));
    if (!gone) {
      ++it;
      continue;
    }
    Retire(cam, /*leftTheBus=*/true);
    it = cameras_.erase(it);
    // Only one camera of this kind runs at a time: one refused for that may
    // be taken now.
    refused_.clear();
  }
  if (!present) return;
  // A refused camera that left the bus may be tried again when it comes back.
  std::erase_if(refused_, [&](const Refusal& r) { return !Contains(*present, r.where); });
  for (const auto& where : *present) {
    const bool served = std::any_of(cameras_.begin(), cameras_.end(), [&](const auto& cam) {
      return cam->where && SamePlace(*cam->where, where);
    });
    if (served) continue;
    auto refusal = std::find_if(refused_.begin(), refused_.end(),
                                [&](const Refusal& r) { return SamePlace(r.where, where); });
    if (refusal != refused_.end() && refusal->tries >= kOpenTries) continue;
    const std::string what = "USB camera on bus " + std::to_string(where.bus) + " address " +
                             std::to_string(where.address);
    std::string error;
    std::unique_ptr<usb::VideoDevice> device =
        setup_.open ? setup_.open(where, &error)
                    : usbcam::LibusbVideoDevice::Open(*setup_.clock, where, &error);
    if (!device) {
      // Just plugged in, the device's access rights may not be set yet: it is
      // opened again at the next looks before it is left alone.
      if (refusal == refused_.end()) {
        refused_.push_back({where, 0});
        refusal = refused_.end() - 1;
        Problem(what + ": " + error);
      }
      if (++refusal->tries == kOpenTries) {
        Problem(what + ": still cannot be opened after " + std::to_string(kOpenTries) +
                " tries; it is tried again when it is plugged in again");
      }
      continue;
    }
    if (!Add(std::move(device), nullptr, what, where)) {  // the driver refused it; Add said why
      if (refusal == refused_.end()) {
        refused_.push_back({where, kOpenTries});
      } else {
        refusal->tries = kOpenTries;
      }
      continue;
    }
    if (refusal != refused_.end()) refused_.erase(refusal);
    if (announce) setup_.log(what + " arrived: served as " + cameras_.back()->name);
  }
}

void CameraSet::RetireAll() {
  for (auto& cam : cameras_) Retire(*cam, /*leftTheBus=*/false);
  cameras_.clear();
}

}  // namespace zkm37::daemon
