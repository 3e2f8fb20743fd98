// zkm37 snapshot-button: press the snapshot button of an emulated camera.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "client/camera_client.h"
#include "tools/command.h"

namespace zkm37::tools {

int RunSnapshotButton(int argc, char** argv) {
  std::string camera;
  ks::ButtonAction action = ks::ButtonAction::kClick;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(
          "usage: zkm37 snapshot-button [--camera NAME] [press|release|click]\n"
          "\n"
          "Works the snapshot button of an emulated camera served by zkm37d (default:\n"
          "click, a press and a release). The driver marks the next good picture as a\n"
          "still.\n",
          stdout);
      return kExitOk;
    } else if (arg == "--camera" && i + 1 < argc) {
      camera = argv[++i];
    } else if (arg == "press") {
      action = ks::ButtonAction::kPress;
    } else if (arg == "release") {
      action = ks::ButtonAction::kRelease;
    } else if (arg == "click") {
      action = ks::ButtonAction::kClick;
    } else {
      std::fprintf(stderr, "zkm37 snapshot-button: unexpected argument %s (see --help)\n", argv[i]);
      return kExitUsage;
    }
  }
  std::string error;
  auto connection = ks::CameraConnection::Open(camera, error);
  std::vector<uint8_t> payload, answer;
  ks::EncodeU32(static_cast<uint32_t>(action), payload);
  if (!connection || !connection->Call(ks::Code::kSnapshotButton, payload, answer, error)) {
    std::fprintf(stderr, "zkm37 snapshot-button: %s\n", error.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace zkm37::tools
