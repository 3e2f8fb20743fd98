// zkm37 snapshot-button: press the snapshot button of an emulated camera.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "client/camera_client.h"
#include "tools/command.h"
#include "tools/command_args.h"

namespace zkm37::tools {

namespace {

constexpr const char* kSnapshotButtonUsage =
    "usage: zkm37 snapshot-button [--camera NAME] [press|release|click]\n"
    "\n"
    "Works the snapshot button of an emulated camera served by zkm37d (default:\n"
    "click, a press and a release). The driver marks the next good picture as a\n"
    "still.\n";

constexpr CommandHelp kHelp{"snapshot-button", kSnapshotButtonUsage, UsageHint::kSeeHelp};

}  // namespace

// Reads the arguments, then sends one request to the daemon. Arguments are taken in order and a
// later action replaces an earlier one, so 'press release' sends only the release. Nothing is sent
// when an argument is unknown or help is asked for.
int RunSnapshotButton(int argc, char** argv) {
  std::string camera;
  ks::ButtonAction action = ks::ButtonAction::kClick;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (IsHelp(arg)) {
      return ShowHelp(kHelp);
    } else if (arg == "--camera" && i + 1 < argc) {
      // The test for a following word comes first, so a trailing --camera is reported as
      // unexpected instead of reading past the arguments.
      camera = argv[++i];
    } else if (arg == "press") {
      action = ks::ButtonAction::kPress;
    } else if (arg == "release") {
      action = ks::ButtonAction::kRelease;
    } else if (arg == "click") {
      action = ks::ButtonAction::kClick;
    } else {
      return UsageError(kHelp, "unexpected argument " + std::string(arg));
    }
  }
  std::string error;
  auto connection = ks::CameraConnection::Open(camera, error);
  std::vector<uint8_t> payload, answer;
  // The request's payload is just the action as a 32-bit number.
  ks::EncodeU32(static_cast<uint32_t>(action), payload);
  // A missing connection is tested first, so Call runs only on an open one; either failure leaves
  // its reason in `error`. The answer's content is not looked at, as success is all this command
  // needs.
  if (!connection || !connection->Call(ks::Code::kSnapshotButton, payload, answer, error)) {
    return Failure(kHelp.name, error);
  }
  return kExitOk;
}

}  // namespace zkm37::tools
