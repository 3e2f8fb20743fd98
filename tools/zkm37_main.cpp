// zkm37: the command-line tool of the zkm37 camera software.
#include <cstdio>
#include <cstring>

#include "common/version.h"
#include "tools/command.h"

namespace zkm37::tools {
namespace {

// Subcommands, in the order the overview lists them.
constexpr Command kCommands[] = {
    {"reg", "list, read, write and delete registry values (the driver's settings)", RunReg},
    {"emulate", "write raw frames of the emulated camera streaming at one size", RunEmulate},
    {"still", "list, download, delete and erase the files of a camera in still mode", RunStill},
    {"raw2bmp", "convert a raw still image (.BAY) into a bitmap", RunRaw2Bmp},
    {"bmp2raw", "make a raw still image from a photograph", RunBmp2Raw},
    {"clip-frame", "write the first frame of a camera clip as a bitmap", RunClipFrame},
    {"recompress", "recompress a camera clip as MPEG-4 Part 2 at 250 kbit/s", RunRecompress},
    {"still-emulator", "create a ready emulated still camera (pictures, clips, sounds)",
     RunStillEmulator},
    {"decode", "decode a raw video frame file into an I420 picture", RunDecode},
    {"record", "record the emulated camera's packets through the driver into a capture", RunRecord},
    {"replay", "run a packet capture through the driver and write its pictures", RunReplay},
    {"cameras", "list the cameras the camera daemon zkm37d serves", RunCameras},
    {"capture", "capture pictures from a camera into a Y4M or I420 file", RunCapture},
    {"v4l2", "feed a camera into a v4l2loopback device for every V4L2 application", RunV4l2},
    {"snap", "take one picture from a camera as a PNG or JPEG file", RunSnap},
    {"props", "read and change a camera's properties (proc-amp, settings, diagnostics)", RunProps},
    {"snapshot-button", "press the snapshot button of an emulated camera", RunSnapshotButton},
};

void PrintOverview(FILE* out) {
  std::fprintf(out,
               "zkm37: host software of the ZKM37 dual-mode USB camera\n"
               "\n"
               "usage: zkm37 COMMAND [ARGS...]\n"
               "       zkm37 COMMAND --help\n"
               "       zkm37 --version\n"
               "\n"
               "commands:\n");
  for (const auto& c : kCommands) std::fprintf(out, "  %-16s %s\n", c.name, c.summary);
  std::fprintf(out,
               "\n"
               "environment:\n"
               "  ZKM37_REGISTRY     registry database file (default: /var/lib/zkm37/registry.db\n"
               "                     for root, else $XDG_STATE_HOME/zkm37/registry.db; the\n"
               "                     camera service's own is read with 'zkm37 reg --service')\n"
               "  ZKM37_STILL_EMULATOR  folder of emulated still cameras\n"
               "  ZKM37_RUNTIME_DIR  where zkm37d publishes its cameras (default: /run/zkm37\n"
               "                     for root, else $XDG_RUNTIME_DIR/zkm37, else\n"
               "                     /tmp/zkm37-UID); used only when it belongs to root, this\n"
               "                     user or ZKM37_DAEMON_USER and nobody else may write it\n"
               "  ZKM37_DAEMON_USER  the user zkm37d runs as, when neither root nor this user\n"
               "                     (a name or a number): its cameras are trusted too\n");
}

}  // namespace
}  // namespace zkm37::tools

int main(int argc, char** argv) {
  using namespace zkm37::tools;
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    PrintOverview(stdout);
    return kExitOk;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("zkm37 %s\n", ZKM37_VERSION);
    return kExitOk;
  }
  for (const auto& c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "zkm37: unknown command %s (see --help)\n", argv[1]);
  return kExitUsage;
}
