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

constexpr CommandHelp kHelp{"still-emulator", kStillEmulatorUsage, UsageHint::kSeeHelpLine};

int Usage(const std::string& why) {
  return UsageError(kHelp, why);
}

}  // namespace

int RunStillEmulator(int argc, char** argv) {
  // Help is looked for in every argument before the rest is checked, so "init cams --help" shows
  // the text and creates nothing.
  for (int i = 1; i < argc; ++i) {
    if (IsHelp(argv[i])) return ShowHelp(kHelp);
  }
  if (argc < 2 || std::strcmp(argv[1], "init") != 0) return Usage("the only action is 'init'");
  std::string dir;
  std::string camera = "cam0";
  emulator::CameraFolderContent content;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Reads the value after the current option. It captures i by reference and advances it, so for
    // "--pictures 5" the loop's own ++i then steps past the 5. When the value is missing or
    // ParseUnsigned refuses it, the result is false and *out keeps its old value.
    auto count = [&](uint32_t max, uint32_t* out) {
      const auto n = i + 1 < argc ? ParseUnsigned(argv[++i], max) : std::nullopt;
      if (n) *out = static_cast<uint32_t>(*n);
      return n.has_value();
    };
    if (arg == "--camera") {
      if (i + 1 >= argc) return Usage("--camera needs a name");
      camera = argv[++i];
      // The name is joined to DIR with a '/', so these checks keep the camera folder directly
      // inside DIR: "a/b" and ".." are both refused.
      if (camera.empty() || camera[0] == '.' || camera.find('/') != std::string::npos) {
        return Usage("--camera needs a plain folder name (no '/', not starting with '.')");
      }
    } else if (arg == "--pictures") {
      if (!count(emulator::kMaxFolderFiles, &content.pictures)) return Usage("--pictures N");
    } else if (arg == "--raw") {
      if (!count(emulator::kMaxFolderFiles, &content.raw)) return Usage("--raw N");
    } else if (arg == "--clips") {
      if (!count(emulator::kMaxFolderFiles, &content.clips)) return Usage("--clips N");
    } else if (arg == "--sounds") {
      if (!count(emulator::kMaxFolderFiles, &content.sounds)) return Usage("--sounds N");
    } else if (arg == "--clip-seconds") {
      // ParseUnsigned is given only an upper limit here, so zero needs its own test.
      if (!count(emulator::kMaxClipSeconds, &content.clipSeconds) || content.clipSeconds == 0) {
        return Usage("--clip-seconds S (1 to " + std::to_string(emulator::kMaxClipSeconds) + ")");
      }
    } else if (IsOption(arg)) {
      return Usage("unknown option '" + arg + "'");
    } else if (dir.empty()) {
      // An empty dir means that DIR has not been seen yet, which is how a second positional
      // argument is recognised as an error.
      dir = arg;
    } else {
      return Usage("one DIR only");
    }
  }
  if (dir.empty()) return Usage("need DIR");
  const std::string folder = dir + "/" + camera;
  std::string why;
  const bool ok = emulator::InitCameraFolder(
      folder, content,
      [](const std::string& path, size_t bytes) {
        std::printf("  %s (%zu bytes)\n", path.c_str(), bytes);
        // Flushing makes each line appear as its file is reported, even when stdout is a pipe and
        // would otherwise be buffered in blocks.
        std::fflush(stdout);
      },
      &why);
  if (!ok) return Failure(kHelp.name, why);
  // The hint prints dir, not folder, because the variable names the parent of the camera folders.
  std::printf(
      "created the emulated still camera %s\nuse it with: ZKM37_STILL_EMULATOR=%s zkm37 still ls\n",
      folder.c_str(), dir.c_str());
  return kExitOk;
}

}  // namespace zkm37::tools
