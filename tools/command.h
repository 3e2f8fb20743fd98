// The zkm37 command-line tool: one entry per subcommand.
#pragma once

#include "tools/command_args.h"

namespace zkm37::tools {

struct Command {
  const char* name;
  const char* summary;
  // argv[0] is the subcommand's name. Returns the process exit status.
  int (*run)(int argc, char** argv);
};

// The exit statuses shared by every subcommand (kExitOk, kExitFailure,
// kExitUsage) come with the command line's helpers.

int RunReg(int argc, char** argv);
int RunEmulate(int argc, char** argv);
int RunStill(int argc, char** argv);
// `zkm37 still mount`: argv as RunStill's, "mount" among them.
int RunStillMount(int argc, char** argv);
int RunRaw2Bmp(int argc, char** argv);
int RunBmp2Raw(int argc, char** argv);
int RunDecode(int argc, char** argv);
int RunRecord(int argc, char** argv);
int RunReplay(int argc, char** argv);
int RunCameras(int argc, char** argv);
int RunCapture(int argc, char** argv);
int RunV4l2(int argc, char** argv);
int RunProps(int argc, char** argv);
int RunSnapshotButton(int argc, char** argv);
int RunSnap(int argc, char** argv);
int RunClipFrame(int argc, char** argv);
int RunRecompress(int argc, char** argv);
int RunStillEmulator(int argc, char** argv);

}  // namespace zkm37::tools
