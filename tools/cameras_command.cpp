// zkm37 cameras: the cameras the daemon serves.
#include <cstdio>
#include <cstring>
#include <string>

#include "client/camera_client.h"
#include "tools/command.h"
#include "tools/command_args.h"

namespace zkm37::tools {
namespace {

// Numbers without a case, such as 0, 1 and 4, give "unknown". The longest name, "initialised", has
// 11 letters and just fills the %-11s column in RunCameras.
const char* StateName(uint32_t state) {
  switch (state) {
    case 2:
      return "configured";
    case 3:
      return "initialised";
    case 5:
      return "streaming";
    case 6:
      return "stopped";
    case 7:
      return "idle";
    case 8:
      return "exiting";
  }
  return "unknown";
}

constexpr const char* kCamerasUsage =
    "usage: zkm37 cameras\n"
    "\n"
    "Lists the cameras zkm37d serves: name, hardware id, the driver's state, whether\n"
    "a client holds the stream, and whether the camera is emulated. The name is what\n"
    "--camera takes in capture, props and snapshot-button.\n"
    "The cameras are looked up in $ZKM37_RUNTIME_DIR (default /run/zkm37 for root,\n"
    "else $XDG_RUNTIME_DIR/zkm37, else /tmp/zkm37-UID), a folder that must belong\n"
    "to root, this user or $ZKM37_DAEMON_USER and be writable by no one else.\n";

constexpr CommandHelp kHelp{"zkm37 cameras", kCamerasUsage};

}  // namespace

int RunCameras(int argc, char** argv) {
  if (const auto stop =
          ParseCommandLine(kHelp, {}, ArgsAfterName(argc, argv), nullptr, UnexpectedArgument)) {
    return *stop;
  }
  std::vector<devices::PublishedDevice> cameras;
  std::string error;
  if (!ks::ListCameras(cameras, error)) return Failure(kHelp.name, error);
  if (cameras.empty()) {
    std::printf("no camera: %s\n", ks::NoCameraReason().c_str());
    return kExitOk;
  }
  int status = kExitOk;
  for (const auto& c : cameras) {
    auto connection = ks::CameraConnection::Open(c.name, error);
    std::vector<uint8_t> answer;
    if (!connection || !connection->Call(ks::Code::kDeviceInfo, {}, answer, error)) {
      std::printf("%-10s %-24s not answering: %s\n", c.name.c_str(), c.hardwareId.c_str(),
                  error.c_str());
      status = kExitFailure;
      continue;
    }
    const auto info = ks::ParseDeviceInfo(answer);
    if (!info) {
      std::printf("%-10s %-24s unreadable answer\n", c.name.c_str(), c.hardwareId.c_str());
      status = kExitFailure;
      continue;
    }
    std::printf("%-10s %-24s %-11s %-14s %s\n", c.name.c_str(), info->hardwareId.c_str(),
                StateName(info->deviceState),
                (info->flags & ks::kDeviceStreamOpen) ? "stream in use" : "stream free",
                (info->flags & ks::kDeviceEmulated) ? "emulated" : "USB");
  }
  return status;
}

}  // namespace zkm37::tools
