// zkm37-usbredir-camera: the emulated camera served over the USB redirection
// protocol, so that a virtual machine (QEMU's usb-redir device) sees it on its
// USB bus as a real camera.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "emulator/still/still_folder.h"
#include "emulator/usbredir/listen_address.h"
#include "emulator/usbredir/usbredir_session.h"
#include "emulator/video/fault_script.h"
#include "emulator/video/picture_files.h"
#include "platform/kernel/clock.h"

namespace zkm37::emulator {
namespace {

constexpr const char* kUsage =
    "usage: zkm37-usbredir-camera --mode video|still --listen ADDRESS [options]\n"
    "\n"
    "Serves the emulated camera over the USB redirection protocol (usbredir), the\n"
    "way QEMU's usb-redir device expects a USB device on the other end of a\n"
    "character device:\n"
    "  qemu-system-x86_64 ... -device qemu-xhci \\\n"
    "    -chardev socket,id=cam,path=/tmp/cam.sock -device usb-redir,chardev=cam\n"
    "The machine then sees the camera on its USB bus: in video mode USB 7F5A:0450\n"
    "with its alternate settings and one isochronous packet a millisecond while it\n"
    "streams; in still mode its still-mode identity with the bulk IN pipe.\n"
    "\n"
    "options:\n"
    "  --mode video|still   which camera to serve\n"
    "  --listen ADDRESS     where to wait for the machine: unix:PATH (a new Unix\n"
    "                       socket, 0600) or HOST:PORT (TCP; port 0 picks a free\n"
    "                       one; HOST a loopback address such as 127.0.0.1 unless\n"
    "                       --allow-remote)\n"
    "  --allow-remote       let --listen take an address other machines can reach\n"
    "                       (whoever connects drives the camera)\n"
    "  --faults SCRIPT      video: the faults of a fault script (zkm37 emulate --help)\n"
    "  --picture FILE       video: show this PPM, PNG or JPEG picture instead of the\n"
    "                       test pattern\n"
    "  --seed S             video: seed of the pattern, the sensor noise and random\n"
    "                       faults (default 1)\n"
    "  --folder DIR         still: the camera's folder (zkm37 still-emulator init)\n"
    "  --unplugged          start with the camera unplugged\n"
    "  -v, --verbose        say what happens on stderr\n"
    "  -h, --help           this text\n"
    "\n"
    "Signals: SIGUSR1 unplugs the camera (the machine sees it disconnect), SIGUSR2\n"
    "plugs it in again (freshly powered); SIGTERM or SIGINT ends the program. It\n"
    "serves one connection at a time and waits for the next when one ends. It\n"
    "prints \"listening on ADDRESS\" on stderr once the machine can connect.\n";

// The handler only sets these flags and the loops act on them, since little else may be done
// inside a signal handler. Several signals of one kind that arrive before a loop looks count as
// one.
volatile sig_atomic_t gUnplug = 0;
volatile sig_atomic_t gPlug = 0;
volatile sig_atomic_t gStop = 0;

void OnSignal(int signal) {
  if (signal == SIGUSR1) gUnplug = 1;
  if (signal == SIGUSR2) gPlug = 1;
  if (signal == SIGTERM || signal == SIGINT) gStop = 1;
}

struct Options {
  std::string mode;
  std::string listen;
  std::string faults;
  std::vector<std::string> pictures;
  uint64_t seed = 1;
  std::string folder;
  bool unplugged = false;
  bool verbose = false;
  bool allowRemote = false;
  ListenAddress address;  // --listen, parsed
};

bool gVerbose = false;
void Say(const std::string& line) {
  std::fprintf(stderr, "zkm37-usbredir-camera: %s\n", line.c_str());
}
void Verbose(const std::string& line) {
  if (gVerbose) Say(line);
}

constexpr cli::ProgramHelp kHelp{"zkm37-usbredir-camera", kUsage};

constexpr cli::Option kOptions[] = {
    {.name = "--mode", .kind = cli::ValueKind::kChoice, .choices = "video|still"},
    {.name = "--listen", .kind = cli::ValueKind::kText},
    {.name = "--faults", .kind = cli::ValueKind::kText},
    {.name = "--picture", .kind = cli::ValueKind::kText},
    {.name = "--seed", .kind = cli::ValueKind::kCount, .min = 0, .max = UINT64_MAX},
    {.name = "--folder", .kind = cli::ValueKind::kText},
    {.name = "--verbose", .alias = "-v"},
    {.name = "--unplugged"},
    {.name = "--allow-remote"},
};

int Usage(const std::string& why) {
  return cli::UsageError(kHelp, why);
}

// The exit status when the program should stop now (help shown or a usage
// error said), nothing when it should go on.
std::optional<int> ParseOptions(int argc, char** argv, Options& o) {
  const auto stop = cli::ParseCommandLine(
      kHelp, kOptions, cli::ArgsAfterName(argc, argv),
      [&](const cli::Option& option, const cli::OptionValue& v) {
        const std::string_view name = option.name;
        if (name == "--mode") o.mode = v.text;
        if (name == "--listen") o.listen = v.text;
        if (name == "--faults") o.faults = v.text;
        if (name == "--picture") o.pictures.emplace_back(v.text);
        if (name == "--seed") o.seed = v.count;
        if (name == "--folder") o.folder = v.text;
        if (name == "--verbose") o.verbose = true;
        if (name == "--unplugged") o.unplugged = true;
        if (name == "--allow-remote") o.allowRemote = true;
        return std::string();
      },
      cli::UnexpectedArgument);
  if (stop) return stop;
  if (o.mode.empty()) return Usage("--mode takes video or still");
  if (o.listen.empty()) return Usage("--listen is needed");
  std::string why;
  const auto address = ParseListenAddress(o.listen, &why);
  if (!address) {
    return Usage("--listen " + o.listen + ": " + why);
  }
  if (!address->unixSocket && !address->loopback && !o.allowRemote) {
    return Usage("--listen " + o.listen +
                 " is not a loopback address: anyone who can reach it could drive the camera; "
                 "add --allow-remote to listen there anyway");
  }
  if (!address->unixSocket && !address->loopback) {
    Say("warning: listening on " + o.listen + ", which other machines may reach");
  }
  o.address = *address;
  if (o.mode == "still" && o.folder.empty()) {
    return Usage("still mode needs --folder DIR (make one with zkm37 still-emulator init DIR)");
  }
  if (o.mode == "still" && (!o.faults.empty() || !o.pictures.empty())) {
    return Usage("--faults and --picture are for video mode");
  }
  return std::nullopt;
}

// Prepare has to succeed once before the first Make. Make can then be called for every connection
// and every plugging in, and builds a new camera each time.
class CameraMaker {
 public:
  explicit CameraMaker(const Options& o) : o_(o) {}

  bool Prepare(std::string* why) {
    if (o_.mode == "still") {
      // This load is just a check, so that a bad folder ends the program before it listens. The
      // result is dropped because Make reads the folder again.
      StillCameraConfig config;
      if (!LoadStillCameraFolder(o_.folder, &config, why)) return false;
      return true;
    }
    video_.seed = o_.seed;
    if (!o_.faults.empty()) {
      ScriptError error;
      auto script = LoadFaultScript(o_.faults, &error);
      if (!script) {
        *why = DescribeScriptError(o_.faults, error);
        return false;
      }
      video_.faults = *script;
    }
    if (!o_.pictures.empty()) {
      video_.picture = LoadStillPictures(o_.pictures, 2000, why);
      if (!video_.picture) return false;
    }
    return true;
  }

  // A freshly powered camera.
  std::unique_ptr<RedirCamera> Make() {
    kernel::Clock& clock = kernel::SystemClock();
    if (o_.mode == "video") {
      // `video_` is not moved from, so the next camera starts with the same seed, faults and
      // picture.
      return std::make_unique<RedirVideoCamera>(std::make_unique<VideoCamera>(clock, video_));
    }
    StillCameraConfig config;
    std::string why;
    // Reading the folder each time lets a new camera show the deletions and formats that the last
    // one left there. The folder may have become unreadable since Prepare, and then the result is
    // null.
    if (!LoadStillCameraFolder(o_.folder, &config, &why)) {
      Say("cannot load the camera: " + why);
      return nullptr;
    }
    return std::make_unique<RedirStillCamera>(
        std::make_unique<EmulatedStillCamera>(clock, std::move(config)));
  }

 private:
  const Options& o_;
  VideoCameraConfig video_;
};

// Serves one connection until it ends or the program is stopped.
void Serve(int fd, CameraMaker& maker, bool& plugged) {
  kernel::Clock& clock = kernel::SystemClock();
  UsbredirSession session(fd, [](const std::string& line) { Verbose(line); });
  // `plugged` belongs to the caller and carries over from one connection to the next: a camera
  // unplugged in the last one stays unplugged in this one.
  if (plugged) session.Plug(maker.Make());
  uint64_t lastReport = clock.NowMs();
  while (!gStop && !session.Closed()) {
    // Unplugging is handled before plugging in. If both signals are waiting, whichever came first,
    // the camera is unplugged and then replaced by a fresh one.
    if (gUnplug) {
      // Cleared before the work, so a signal that arrives during it is kept for the next round.
      gUnplug = 0;
      plugged = false;
      if (session.Plugged()) Say("camera unplugged");
      session.Unplug();
    }
    if (gPlug) {
      gPlug = 0;
      // A camera that is already plugged in keeps its state; the signal doesn't restart it.
      if (!session.Plugged()) {
        auto camera = maker.Make();
        // After a failed load, which Make has reported, the connection goes on without a camera
        // and a later SIGUSR2 tries again.
        if (camera) {
          session.Plug(std::move(camera));
          plugged = true;
          Say("camera plugged in");
        }
      }
    }
    // POLLOUT is asked for only while output is waiting. A socket is nearly always writable, so
    // asking every time would make poll return at once and the loop spin.
    pollfd p{fd, static_cast<short>(POLLIN | (session.WantsWrite() ? POLLOUT : 0)), 0};
    // While streaming, a packet is due each millisecond, so Tick has to run about that often.
    // Otherwise 10 ms is enough and saves wakeups.
    const int timeout = session.Streaming() ? 1 : 10;
    // A signal interrupts poll with EINTR. That is no error here: `revents` is still 0, and the
    // next round looks at the flags.
    if (poll(&p, 1, timeout) < 0 && errno != EINTR) break;
    // poll reports POLLHUP and POLLERR without being asked. They go to Pump as well, so that a
    // lost connection is noticed.
    if (p.revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) {
      if (!session.Pump()) break;
    }
    // Runs every round, whether or not the socket had anything to do, because packets are due by
    // time.
    session.Tick(clock.NowMs());
    if (gVerbose && clock.NowMs() - lastReport >= 5000) {
      lastReport = clock.NowMs();
      const UsbredirCounters& c = session.counters();
      Verbose("control transfers " + std::to_string(c.controlTransfers) + ", iso packets sent " +
              std::to_string(c.isoPacketsSent) + ", skipped " +
              std::to_string(c.isoPacketsSkipped) + ", bulk reads " +
              std::to_string(c.bulkTransfers));
    }
  }
  // The session is new for each connection, so these totals cover this connection alone.
  const UsbredirCounters& c = session.counters();
  Say("connection ended: " + std::to_string(c.controlTransfers) + " control transfers (" +
      std::to_string(c.vendorRequests) + " vendor requests), " +
      std::to_string(c.altSettingChanges) + " alternate-setting changes, " +
      std::to_string(c.isoPacketsSent) + " isochronous packets sent (" +
      std::to_string(c.isoPacketsSkipped) + " lost), " + std::to_string(c.bulkTransfers) +
      " bulk reads, " + std::to_string(c.cancelled) + " cancelled");
}

int Main(int argc, char** argv) {
  Options o;
  if (const auto stop = ParseOptions(argc, argv, o)) return *stop;
  gVerbose = o.verbose;
  CameraMaker maker(o);
  std::string why;
  if (!maker.Prepare(&why)) {
    Say(why);
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT}) sigaction(s, &sa, nullptr);
  std::string shown;
  const int listener = ListenOn(o.address, &shown, &why);
  if (listener < 0) {
    Say("cannot listen: " + why);
    return 1;
  }
  Say("listening on " + shown);
  bool plugged = !o.unplugged;
  while (!gStop) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Say("connected");
    Serve(fd, maker, plugged);
    close(fd);
  }
  close(listener);
  if (o.address.unixSocket) unlink(o.address.path.c_str());
  return 0;
}

}  // namespace
}  // namespace zkm37::emulator

int main(int argc, char** argv) {
  return zkm37::emulator::Main(argc, argv);
}
