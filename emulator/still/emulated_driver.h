// The still-mode driver for emulated cameras: each camera is a subfolder of a
// root folder (ZKM37_STILL_EMULATOR for the system driver; see
// emulator/still/still_folder.h for the layout), or a camera added in memory.
// Interface paths are "emu:" followed by the camera's folder, or
// "emu:memory:NAME" for a camera added in memory. Cameras are listed folders
// first (in name order), then the added ones in the order they were added.
//
// A camera is loaded from its folder on its first open and then lives as long
// as the driver, so its state (selection, busy byte, deletions) carries over
// from one open to the next, as a powered camera's would.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/still/still_camera.h"
#include "platform/kernel/clock.h"
#include "platform/stilldrv/still_driver.h"
#include "platform/stilldrv/usb_device_file.h"

namespace zkm37::stilldrv {

class EmulatedStillDriver final : public StillDriver {
 public:
  // `root` may be empty: then only cameras added in memory are listed.
  EmulatedStillDriver(kernel::Clock& clock, std::string root = {});

  std::unique_ptr<InterfaceList> ClassDevices(const Guid& interfaceClass) override;
  std::unique_ptr<DeviceFile> Open(const std::string& path, int* lastError) override;

  // Adds a camera held in memory; returns its interface path.
  std::string AddCamera(const std::string& name, emulator::StillCameraConfig config);

  // The camera behind an interface path, loading it if needed; null (with
  // `why`) when it cannot be loaded.
  std::shared_ptr<emulator::EmulatedStillCamera> Camera(const std::string& interfacePath,
                                                        std::string* why = nullptr);

  // Control channels and pipes currently open.
  int OpenFiles() const { return *openFiles_; }

 private:
  kernel::Clock& clock_;
  const std::string root_;
  OpenFileCounter openFiles_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<emulator::EmulatedStillCamera>> cameras_;
  std::vector<std::string> added_;  // interface paths of cameras added in memory
};

// Lets the system still driver list emulated cameras (ZKM37_STILL_EMULATOR):
// call before it is first used.
void EnableEmulatedStillCameras();

}  // namespace zkm37::stilldrv
