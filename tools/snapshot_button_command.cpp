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

constexpr CommandHelp kHelp{"zkm37 snapshot-button", kSnapshotButtonUsage};

}  // namespace

int RunSnapshotButton(int argc, char** argv) {
  std::string camera;
  ks::ButtonAction action = ks::ButtonAction::kClick;
  static constexpr Option kOptions[] = {{.name = "--camera", .kind = ValueKind::kText}};
  const auto stop = ParseCommandLine(
      kHelp, kOptions, ArgsAfterName(argc, argv),
      [&](const Option&, const OptionValue& v) {
        camera = v.text;
        return std::string();
      },
      [&](std::string_view operand) {
        if (operand == "press") {
          action = ks::ButtonAction::kPress;
        } else if (operand == "release") {
          action = ks::ButtonAction::kRelease;
        } else if (operand == "click") {
          action = ks::ButtonAction::kClick;
        } else {
          return UnexpectedArgument(operand);
        }
        return std::string();
      });
  if (stop) return *stop;
  std::string error;
  auto connection = ks::CameraConnection::Open(camera, error);
  std::vector<uint8_t> payload, answer;
  ks::EncodeU32(static_cast<uint32_t>(action), payload);
  if (!connection || !connection->Call(ks::Code::kSnapshotButton, payload, answer, error)) {
    return Failure(kHelp.name, error);
  }
  return kExitOk;
}

}  // namespace zkm37::tools
