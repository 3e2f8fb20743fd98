// zkm37 still-emulator: emulated still cameras for users and demos.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emulator/still/camera_content.h"
#include "tools/command.h"
#include "tools/command_args.h"

namespace zkm37::tools {
namespace {

// Creates an emulated still camera folder from the command line. RunStillEmulator checks the whole
// command line before it touches the disk: options adjust a CameraFolderContent whose initial
// values stand for whatever is not given, and the one positional argument becomes the parent
// folder. InitCameraFolder then does the work, reporting files through a callback and a failure
// through a string. Bad arguments leave through Usage, a failed creation through Failure, so the
// two kinds of error stay apart.
constexpr const char* kStillEmulatorUsage =
    "usage: zkm37 still-emulator init DIR [--camera NAME] [--pictures N] [--raw N]\n"
    "                                  [--clips N] [--sounds N] [--clip-seconds S]\n"
    "\n"
    "Creates a ready emulated still camera: the folder DIR/NAME (NAME: cam0) with\n"
    "  internal/PICTnnnn.JPG   N pictures, 1024x768 JPEG (--pictures, default 3)\n"
    "  internal/RAWnnnnn.BAY   N raw pictures, 1024x768 Bayer samples (--raw, default 1)\n"
    "  card/CLIPnnnn.AVI       N clips, 352x288 Motion JPEG at 15 frames a second with\n"
    "                          8000 Hz sound, S seconds each (--clips 2, --clip-seconds 4)\n"
    "  card/SNDnnnnn.WAV       N sounds, 8000 Hz, 3 seconds (--sounds, default 1)\n"
    "all made from the emulator's test pattern, in the camera's own formats. Point\n"
    "ZKM37_STILL_EMULATOR at DIR to use it, e.g.\n"
    "  zkm37 still-emulator init ~/cameras\n"
    "  ZKM37_STILL_EMULATOR=~/cameras zkm37 still ls\n"
    "The folder layout and camera.conf are described in emulator/still/README.md.\n"
    "DIR/NAME must not exist yet: nothing is ever overwritten.\n"
    "\n"
    "Exit status: 0 created, 1 failed, 2 bad command line.\n";

constexpr CommandHelp kHelp{"zkm37 still-emulator", kStillEmulatorUsage};

int Usage(const std::string& why) {
  return UsageError(kHelp, why);
}

}  // namespace

int RunStillEmulator(int argc, char** argv) {
  std::string action;
  std::string dir;
  std::string camera = "cam0";
  emulator::CameraFolderContent content;
  static constexpr uint64_t kFiles = emulator::kMaxFolderFiles;
  static constexpr Option kOptions[] = {
      {.name = "--camera", .kind = ValueKind::kText},
      {.name = "--pictures", .kind = ValueKind::kCount, .min = 0, .max = kFiles},
      {.name = "--raw", .kind = ValueKind::kCount, .min = 0, .max = kFiles},
      {.name = "--clips", .kind = ValueKind::kCount, .min = 0, .max = kFiles},
      {.name = "--sounds", .kind = ValueKind::kCount, .min = 0, .max = kFiles},
      {.name = "--clip-seconds",
       .kind = ValueKind::kCount,
       .min = 1,
       .max = emulator::kMaxClipSeconds},
  };
  const auto stop = ParseCommandLine(
      kHelp, kOptions, ArgsAfterName(argc, argv),
      [&](const Option& option, const OptionValue& v) {
        const std::string_view name = option.name;
        const auto n = static_cast<uint32_t>(v.count);
        if (name == "--camera") {
          camera = v.text;
          if (camera[0] == '.' || camera.find('/') != std::string::npos) {
            return std::string(
                "--camera needs a plain folder name (no '/', not starting with '.')");
          }
        }
        if (name == "--pictures") content.pictures = n;
        if (name == "--raw") content.raw = n;
        if (name == "--clips") content.clips = n;
        if (name == "--sounds") content.sounds = n;
        if (name == "--clip-seconds") content.clipSeconds = n;
        return std::string();
      },
      [&](std::string_view operand) {
        if (action.empty()) {
          action = operand;
          return action == "init" ? std::string() : std::string("the only action is 'init'");
        }
        if (!dir.empty()) return std::string("one DIR only");
        dir = operand;
        return std::string();
      });
  if (stop) return *stop;
  if (action.empty()) return Usage("the only action is 'init'");
  if (dir.empty()) return Usage("need DIR");
  const std::string folder = dir + "/" + camera;
  std::string why;
  const bool ok = emulator::InitCameraFolder(
      folder, content,
      [](const std::string& path, size_t bytes) {
        std::printf("  %s (%zu bytes)\n", path.c_str(), bytes);
        std::fflush(stdout);
      },
      &why);
  if (!ok) return Failure(kHelp.name, why);
  std::printf(
      "created the emulated still camera %s\nuse it with: ZKM37_STILL_EMULATOR=%s zkm37 still ls\n",
      folder.c_str(), dir.c_str());
  return kExitOk;
}

}  // namespace zkm37::tools
