/*
 * Lists emulated still cameras and opens them as device files. ClassDevices takes a snapshot of
 * the camera folders under the root and of the cameras added in memory; Open splits a path, gets
 * the camera through Camera and wraps it in a pipe or control file. Camera objects stay in
 * cameras_ after loading, so later opens of the same path share their state. The mutex guards
 * cameras_ and added_.
 */
#include "emulator/still/emulated_driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "emulator/still/still_folder.h"
#include "platform/files/safe_file.h"

namespace zkm37::stilldrv {
namespace fs = std::filesystem;
namespace {

constexpr const char* kMemoryPrefix = "emu:memory:";

struct Listed {
  std::string path;
  bool queryFails = false;
};

class EmulatedInterfaceList final : public InterfaceList {
 public:
  explicit EmulatedInterfaceList(std::vector<Listed> listed) : listed_(std::move(listed)) {}

  EnumResult Interface(uint32_t index) override {
    if (index >= listed_.size()) return EnumResult::kNoMoreItems;
    // A failing entry keeps its index and reports kFailed, so it can be told apart from the end of
    // the list.
    return listed_[index].queryFails ? EnumResult::kFailed : EnumResult::kOk;
  }

  bool InterfacePath(uint32_t index, std::string* path) override {
    if (index >= listed_.size() || listed_[index].queryFails) return false;
    *path = listed_[index].path;
    return true;
  }

 private:
  std::vector<Listed> listed_;
};

// Reads only the faults of a camera folder's camera.conf (cheap enough to do
// for every folder on every enumeration).
bool EnumerationFails(const fs::path& folder) {
  std::error_code ec;
  const fs::path conf = folder / "camera.conf";
  // Looks at the link itself, so a dangling link still counts as a camera.conf and goes on to the
  // read.
  if (!fs::exists(fs::symlink_status(conf, ec))) return false;
  std::string text;
  if (!files::ReadTextFile(conf.string(), emulator::kMaxStillCameraConfBytes, text)) return false;
  emulator::StillCameraConfig config;
  // A file that can't be read or parsed doesn't fail the enumeration: the camera stays listed, and
  // the trouble comes out when it is opened.
  if (!emulator::ParseStillCameraConf(text, &config, nullptr)) return false;
  return config.faults.enumerateFails;
}

}  // namespace

EmulatedStillDriver::EmulatedStillDriver(kernel::Clock& clock, std::string root)
    : clock_(clock), root_(std::move(root)), openFiles_(std::make_shared<std::atomic<int>>(0)) {}

// Null means the root couldn't be read. A different interface class gives a valid list with no
// entries.
std::unique_ptr<InterfaceList> EmulatedStillDriver::ClassDevices(const Guid& interfaceClass) {
  std::vector<Listed> listed;
  if (interfaceClass != kStillInterfaceClass) {
    return std::make_unique<EmulatedInterfaceList>(std::move(listed));
  }
  if (!root_.empty()) {
    std::error_code ec;
    if (!fs::is_directory(root_, ec)) return nullptr;
    std::vector<fs::path> folders;
    // Incrementing with an error code avoids an exception; an error ends the loop and is caught by
    // the check after it.
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code statError;
      if (it->is_directory(statError) && it->path().filename().string()[0] != '.') {
        folders.push_back(fs::absolute(it->path(), statError));
      }
    }
    if (ec) return nullptr;
    // Directory iteration has no defined order, so sorting is what gives the folders their name
    // order.
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) {
      listed.push_back({kEmulatedPathPrefix + folder.string(), EnumerationFails(folder)});
    }
  }
  // Taken only after the folders have been read, so slow disk access doesn't hold up other calls.
  std::lock_guard lock(mutex_);
  for (const auto& path : added_) {
    listed.push_back({path, cameras_.at(path)->Config().faults.enumerateFails});
  }
  return std::make_unique<EmulatedInterfaceList>(std::move(listed));
}

std::string EmulatedStillDriver::AddCamera(const std::string& name,
                                           emulator::StillCameraConfig config) {
  const std::string path = kMemoryPrefix + name;
  std::lock_guard lock(mutex_);
  // Adding a name again replaces the camera but keeps its place in the list. Whoever holds the old
  // shared pointer keeps the old camera.
  if (!cameras_.count(path)) added_.push_back(path);
  cameras_[path] = std::make_shared<emulator::EmulatedStillCamera>(clock_, std::move(config));
  return path;
}

std::shared_ptr<emulator::EmulatedStillCamera> EmulatedStillDriver::Camera(
    const std::string& interfacePath, std::string* why) {
  std::lock_guard lock(mutex_);
  // Finds cameras added in memory as well as folders loaded earlier.
  if (auto it = cameras_.find(interfacePath); it != cameras_.end()) return it->second;
  const std::string_view prefix = kEmulatedPathPrefix;
  // The memory prefix also begins with "emu:", so without the second test an unknown memory camera
  // would be looked up as a folder.
  if (!std::string_view(interfacePath).starts_with(prefix) ||
      std::string_view(interfacePath).starts_with(kMemoryPrefix)) {
    if (why) *why = interfacePath + ": no such camera";
    return nullptr;
  }
  emulator::StillCameraConfig config;
  // Loading under the lock keeps two simultaneous opens from creating two cameras for one folder.
  // A failed load isn't stored, so the next open tries again.
  if (!emulator::LoadStillCameraFolder(interfacePath.substr(prefix.size()), &config, why)) {
    return nullptr;
  }
  auto camera = std::make_shared<emulator::EmulatedStillCamera>(clock_, std::move(config));
  cameras_[interfacePath] = camera;
  return camera;
}

std::unique_ptr<DeviceFile> EmulatedStillDriver::Open(const std::string& path, int* lastError) {
  const DevicePath device = SplitDevicePath(path);
  std::string why;
  auto camera = Camera(device.interfacePath, &why);
  if (!camera) {
    // A camera folder with a broken camera.conf should say why it cannot be opened.
    if (why.find("camera.conf") != std::string::npos) {
      std::fprintf(stderr, "emulated still camera: %s\n", why.c_str());
    }
    if (lastError) *lastError = ENOENT;
    return nullptr;
  }
  const emulator::StillFaults& faults = camera->Config().faults;
  // The pipe and the control channel have separate faults, so one can refuse to open while the
  // other works. The error is EACCES here, against ENOENT for a camera that can't be found or
  // loaded.
  if (device.pipe ? faults.pipeOpenFails : faults.openFails) {
    if (lastError) *lastError = EACCES;
    return nullptr;
  }
  if (device.pipe) return MakePipeFile(std::move(camera), openFiles_);
  return MakeControlFile(std::move(camera), openFiles_);
}

void EnableEmulatedStillCameras() {
  InstallEmulatedDriver(
      [](kernel::Clock& clock, const std::string& root) -> std::unique_ptr<StillDriver> {
        return std::make_unique<EmulatedStillDriver>(clock, root);
      });
}

}  // namespace zkm37::stilldrv
