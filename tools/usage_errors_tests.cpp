// Every program refuses a malformed command line the same way: one line on
// stderr, "PROGRAM: WHY (see --help)", exit status 2, and nothing started.
#include <gtest/gtest.h>

#include <string>

#include "tools/testing/cli_run.h"

namespace {

using zkm37::clitest::CliRun;
using zkm37::clitest::RunShell;

struct Case {
  const char* program;  // a path the build defines
  const char* args;
  const char* line;  // the whole of what it says
};

// The words are pinned here on purpose: scripts and users read them.
const Case kCases[] = {
    // An option without its value.
    {ZKM37_CLI, "capture --fps", "zkm37 capture: --fps needs a value (see --help)"},
    {ZKM37_CLI, "emulate --fps", "zkm37 emulate: --fps needs a value (see --help)"},
    {ZKM37_CLI, "record --faults", "zkm37 record: --faults needs a value (see --help)"},
    {ZKM37_CLI, "v4l2 --camera", "zkm37 v4l2: --camera needs a value (see --help)"},
    {ZKM37_CLI, "props --camera", "zkm37 props: --camera needs a value (see --help)"},
    {ZKM37_CLI, "still --camera", "zkm37 still: --camera needs a value (see --help)"},
    {ZKM37_CLI, "still mount --camera", "zkm37 still mount: --camera needs a value (see --help)"},
    {ZKM37_CLI, "reg --registry", "zkm37 reg: --registry needs a value (see --help)"},
    {ZKM37_CLI, "raw2bmp --mode", "zkm37 raw2bmp: --mode needs a value (see --help)"},
    {ZKM37_CLI, "still-emulator init --pictures",
     "zkm37 still-emulator: --pictures needs a value (see --help)"},
    {ZKM37_CLI, "snapshot-button --camera",
     "zkm37 snapshot-button: --camera needs a value (see --help)"},
    // A text value may not be the next option: "--camera --fps 5" lacks a name.
    {ZKM37_CLI, "capture --camera --fps 5 o.y4m",
     "zkm37 capture: --camera needs a value (see --help)"},
    {ZKM37D, "--seed", "zkm37d: --seed needs a value (see --help)"},
    {ZKM37_SNAPSHOT, "--camera", "zkm37-snapshot: --camera needs a value (see --help)"},
    {ZKM37_SETTINGS, "--screenshot", "zkm37-settings: --screenshot needs a value (see --help)"},
    {ZKM37_BROWSER, "--screenshot",
     "zkm37-camera-browser: --screenshot needs a value (see --help)"},
    {ZKM37_USBREDIR, "--listen", "zkm37-usbredir-camera: --listen needs a value (see --help)"},
    // A value out of its range: the frame rate and sizes are the camera's.
    {ZKM37_CLI, "capture --fps 31 o.y4m",
     "zkm37 capture: --fps takes 1 to 30, not '31' (see --help)"},
    {ZKM37_CLI, "record --fps 0 c.cap", "zkm37 record: --fps takes 1 to 30, not '0' (see --help)"},
    {ZKM37_CLI, "emulate --fps 31 --out d",
     "zkm37 emulate: --fps takes 1 to 30, not '31' (see --help)"},
    {ZKM37_CLI, "v4l2 --fps 0", "zkm37 v4l2: --fps takes 1 to 30, not '0' (see --help)"},
    {ZKM37_CLI, "snap --size 641x480 o.png",
     "zkm37 snap: --size takes one of 160x120, 176x144, 240x180, 320x240, 352x288 or 640x480, "
     "not '641x480' (see --help)"},
    {ZKM37_SNAPSHOT, "--size -640x480 o.png",
     "zkm37-snapshot: --size takes one of 160x120, 176x144, 240x180, 320x240, 352x288 or "
     "640x480, not '-640x480' (see --help)"},
    {ZKM37_CLI, "decode --gamma 10 f 176 144 o",
     "zkm37 decode: --gamma takes 0 to 9, not '10' (see --help)"},
    {ZKM37_CLI, "bmp2raw --bits 12 a b",
     "zkm37 bmp2raw: --bits takes 16 or 8, not '12' (see --help)"},
    {ZKM37_CLI, "capture --timeout 0 o.y4m",
     "zkm37 capture: --timeout takes a time in seconds above 0, up to 3600, not '0' (see --help)"},
    {ZKM37D, "--emulate=9", "zkm37d: --emulate takes 1 to 8, not '9' (see --help)"},
    {ZKM37_SNAPSHOT, "--skip 1001 o.png",
     "zkm37-snapshot: --skip takes 0 to 1000, not '1001' (see --help)"},
    {ZKM37_BROWSER, "--screenshot tab f.png",
     "zkm37-camera-browser: --screenshot takes window, page or menu, not 'tab' (see --help)"},
    {ZKM37_USBREDIR, "--mode photo --listen 127.0.0.1:1",
     "zkm37-usbredir-camera: --mode takes video or still, not 'photo' (see --help)"},
    // An option no one knows, and a word too many.
    {ZKM37_CLI, "clip-frame --fast a b", "zkm37 clip-frame: unknown option --fast (see --help)"},
    {ZKM37_CLI, "cameras --all", "zkm37 cameras: unknown option --all (see --help)"},
    {ZKM37_CLI, "capture a.y4m b.y4m", "zkm37 capture: unexpected argument b.y4m (see --help)"},
    {ZKM37_CLI, "frobnicate", "zkm37: unknown command frobnicate (see --help)"},
    {ZKM37D, "--bogus", "zkm37d: unknown option --bogus (see --help)"},
    {ZKM37D, "--no-usb=1", "zkm37d: --no-usb takes no value (see --help)"},
    {ZKM37_SETTINGS, "--bogus", "zkm37-settings: unknown option --bogus (see --help)"},
    {ZKM37_BROWSER, "--bogus", "zkm37-camera-browser: unknown option --bogus (see --help)"},
    {ZKM37_USBREDIR, "stray", "zkm37-usbredir-camera: unexpected argument stray (see --help)"},
};

TEST(UsageErrors, EveryProgramSaysOneLineAndExitsTwo) {
  // No daemon, camera or display is reached: the line is refused first.
  const std::string env =
      "ZKM37_RUNTIME_DIR=/nonexistent/zkm37 ZKM37_REGISTRY=/nonexistent/zkm37.db "
      "QT_QPA_PLATFORM=offscreen ";
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
    const CliRun r = RunShell(env + c.program + " " + c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, std::string(c.line) + "\n");
  }
}

// The same parser understands --name=VALUE and "--" before operands.
TEST(UsageErrors, ValuesAfterEqualsAndOperandsAfterDoubleDash) {
  const std::string env = "ZKM37_RUNTIME_DIR=/nonexistent/zkm37 ";
  CliRun r = RunShell(env + ZKM37_CLI " capture --fps=31 o.y4m");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "zkm37 capture: --fps takes 1 to 30, not '31' (see --help)\n");
  // After "--" a name that looks like an option is the output file; the
  // capture then fails for want of a daemon, not for its command line.
  r = RunShell(env + ZKM37_CLI " capture --frames 1 -- --odd-name.y4m");
  EXPECT_EQ(r.status, 1) << r.out;
}

}  // namespace
