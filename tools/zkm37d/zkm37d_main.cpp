// zkm37d: the camera daemon. Loads the capture driver for every camera found
// (real cameras over libusb, emulated ones on request), publishes each
// initialised camera in the device namespace under video/ and capture/ with
// its hardware id, and serves its requests on a Unix-domain socket until
// SIGTERM or SIGINT; USB cameras that come and go meanwhile are taken on and
// retired.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/device_context.h"
#include "capture/lifecycle.h"
#include "capture/video_decoder.h"
#include "common/log.h"
#include "common/version.h"
#include "emulator/video/fault_script.h"
#include "emulator/video/video_camera.h"
#include "platform/devices/device_namespace.h"
#include "platform/kernel/clock.h"
#include "platform/ks/ks_server.h"
#include "platform/policy/in_process_policy.h"
#include "platform/registry/registry.h"
#include "platform/usbcam/libusb_video_device.h"
#include "tools/command_args.h"
#include "tools/zkm37d/camera_set.h"
#include "tools/zkm37d/log_sink.h"

namespace zkm37::daemon {
namespace {

constexpr const char* kUsage =
    "usage: zkm37d [options]\n"
    "\n"
    "The zkm37 camera daemon. Hosts the capture driver for every camera in video\n"
    "mode (USB 7F5A:0450) and for emulated cameras, publishes each one in the device\n"
    "namespace (video/ and capture/) and serves applications on its socket; the\n"
    "zkm37 command's cameras, capture, props and snapshot-button use it. Runs in\n"
    "the foreground until SIGTERM or SIGINT, then uninitialises every camera and\n"
    "removes its entries. It looks at the USB bus every second: a camera plugged in\n"
    "later is served (the daemon waits for one when none is there at its start),\n"
    "and a camera unplugged is removed, its clients' streams ended.\n"
    "\n"
    "options:\n"
    "  --emulate[=N]        add N emulated cameras (default 1, at most 8)\n"
    "  --faults SCRIPT      fault script for the next emulated camera (repeat for\n"
    "                       the following ones; format: zkm37 emulate --help)\n"
    "  --seed S             seed of the first emulated camera's pattern (default 1)\n"
    "  --no-usb             do not look for real cameras\n"
    "  --record DIR         record every capture run's packets into a capture file in\n"
    "                       DIR, an existing folder (zkm37 replay runs it again)\n"
    "  --runtime-dir DIR    the device namespace (default $ZKM37_RUNTIME_DIR, else\n"
    "                       /run/zkm37 for root, else $XDG_RUNTIME_DIR/zkm37, else\n"
    "                       /tmp/zkm37-UID); created private (0700), or an existing one\n"
    "                       used only when it is this user's and no one else may write it;\n"
    "                       an existing folder is never changed\n"
    "  --registry FILE      the settings database (default $ZKM37_REGISTRY, else the\n"
    "                       machine's)\n"
    "  --allow-group GROUP  besides root and the daemon's own user, admit the members\n"
    "                       of GROUP (default video, the group that grants cameras,\n"
    "                       when it exists; 'none' admits nobody else). Its sockets\n"
    "                       and entries go to the group (mode 0660 and 0640), and so\n"
    "                       do the folders it makes (0750): the daemon's user must be\n"
    "                       root or a member of GROUP. An existing runtime folder must\n"
    "                       already be GROUP's and open to it (e.g. 0750)\n"
    "  -v, --verbose        say more on stderr (quiet by default: only problems): the\n"
    "                       cameras' restarts, bandwidth, first errors; twice, every\n"
    "                       substituted frame too. Under systemd each line carries its\n"
    "                       journal priority\n"
    "  -h, --help           this text\n"
    "      --version        the version\n"
    "\n"
    "Only one camera of this kind can be initialised at a time (the driver's device\n"
    "name is fixed): a further camera is reported and left alone.\n";

unsigned gVerbosity = 0;

// Always shown, at the priority the journal files them under: what stops the
// daemon, what it works around, and cameras coming and going.
#define LogError(...) ZKM37_LOG(kDaemon, kError, __VA_ARGS__)
#define LogWarning(...) ZKM37_LOG(kDaemon, kWarning, __VA_ARGS__)
#define Log(...) ZKM37_LOG(kDaemon, kNotice, __VA_ARGS__)
// The rest, with -v.
#define VLOG(...) ZKM37_LOG(kDaemon, kInfo, __VA_ARGS__)

// The values in force when an option is absent. An empty runtimeDir or registryFile makes Main ask
// for the default place, and an empty recordDir skips the folder checks.
struct Options {
  unsigned emulate = 0;
  std::string recordDir;
  std::vector<std::string> faults;
  uint64_t seed = 1;
  bool usb = true;
  std::string runtimeDir;
  std::string registryFile;
  std::string allowGroup = "video";
  // Tells a group the user asked for from the default one. Main treats a failure with the first as
  // fatal and with the second falls back to admitting no group.
  bool allowGroupGiven = false;
};

constexpr tools::CommandHelp kHelp{"zkm37d", kUsage, nullptr, ZKM37_VERSION};

constexpr tools::Option kOptions[] = {
    {.name = "--verbose", .alias = "-v"},
    {.name = "--emulate",
     .kind = tools::ValueKind::kCount,
     .min = 1,
     .max = 8,
     .valueOptional = true},
    {.name = "--faults", .kind = tools::ValueKind::kText},
    {.name = "--seed", .kind = tools::ValueKind::kCount, .min = 0, .max = UINT64_MAX},
    {.name = "--record", .kind = tools::ValueKind::kText},
    {.name = "--no-usb"},
    {.name = "--runtime-dir", .kind = tools::ValueKind::kText},
    {.name = "--allow-group", .kind = tools::ValueKind::kText},
    {.name = "--registry", .kind = tools::ValueKind::kText},
};

// The exit status when the program should stop now (help shown or a usage
// error said), nothing when it should go on.
std::optional<int> ParseOptions(int argc, char** argv, Options& o) {
  const auto stop = tools::ParseCommandLine(
      kHelp, kOptions, tools::ArgsAfterName(argc, argv),
      [&](const tools::Option& option, const tools::OptionValue& v) {
        const std::string_view name = option.name;
        if (name == "--verbose") ++gVerbosity;
        if (name == "--emulate") o.emulate = v.text.empty() ? 1 : static_cast<unsigned>(v.count);
        if (name == "--faults") o.faults.emplace_back(v.text);
        if (name == "--seed") o.seed = v.count;
        if (name == "--record") o.recordDir = v.text;
        if (name == "--no-usb") o.usb = false;
        if (name == "--runtime-dir") o.runtimeDir = v.text;
        if (name == "--allow-group") {
          o.allowGroup = v.text == "none" ? "" : std::string(v.text);
          o.allowGroupGiven = true;
        }
        if (name == "--registry") o.registryFile = v.text;
        return std::string();
      },
      tools::UnexpectedArgument);
  if (stop) return stop;
  if (!o.recordDir.empty()) {
    struct stat st {};
    if (stat(o.recordDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return tools::UsageError(kHelp, "--record " + o.recordDir + ": no such folder");
    }
    if (access(o.recordDir.c_str(), W_OK | X_OK) != 0) {
      return tools::UsageError(
          kHelp, "--record " + o.recordDir + ": cannot write into it: " + std::strerror(errno));
    }
  }
  if (o.faults.size() > o.emulate) {
    return tools::UsageError(kHelp, std::to_string(o.faults.size()) + " fault scripts for " +
                                        std::to_string(o.emulate) + " emulated cameras");
  }
  return std::nullopt;
}

int Main(int argc, char** argv) {
  Options o;
  if (const auto stop = ParseOptions(argc, argv, o)) return *stop;
  // Never destroyed: a camera's worker left to end on its own may still write.
  static StderrLogSink* const logSink = new StderrLogSink(stderr, StderrIsJournal());
  log::SetSink(logSink);
  SetLogVerbosity(gVerbosity);

  // Signals are taken by the main thread alone: block them before any thread starts.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string error;
  const std::string root =
      o.runtimeDir.empty() ? devices::DeviceNamespace::DefaultRoot() : o.runtimeDir;
  auto ns = devices::DeviceNamespace::Create(root, &error);
  if (!ns) {
    LogError("%s", error.c_str());
    return 1;
  }
  const std::string registryFile =
      o.registryFile.empty() ? registry::DefaultRegistryFile() : o.registryFile;
  auto reg = registry::SqliteRegistry::Open(registryFile, &error);
  if (!reg) {
    LogError("registry %s: %s", registryFile.c_str(), error.c_str());
    return 1;
  }
  VLOG("device namespace %s, registry %s", root.c_str(), registryFile.c_str());
  // One daemon a namespace.
  if (const int other = ns->DaemonProcess(); other > 0) {
    LogError("another zkm37d (process %d) serves %s", other, root.c_str());
    return 1;
  }

  // Who may use the cameras: root, this user and the members of one group.
  ks::Server::Access access;
  if (!ks::MakeAdmissionRule(o.allowGroup, access.rule, error)) {
    if (o.allowGroupGiven) {
      LogError("--allow-group: %s", error.c_str());
      return 2;
    }
    VLOG("%s: only root and this user may connect", error.c_str());
    ks::MakeAdmissionRule("", access.rule, error);
  }
  if (access.rule.group) {
    if (std::string why = ns->ShareWithGroup(*access.rule.group, access.rule.groupName);
        !why.empty()) {
      if (o.allowGroupGiven) {
        LogError("cannot let group %s in: %s", o.allowGroup.c_str(), why.c_str());
        return 1;
      }
      VLOG("cannot let group %s in (%s): only root and this user may connect", o.allowGroup.c_str(),
           why.c_str());
      ks::MakeAdmissionRule("", access.rule, error);
    }
  }

  // The mark tells clients a daemon serves the namespace even while no camera
  // is plugged in; made once the folder is shared, it is the group's to read.
  if (ns->MarkDaemon() == STATUS_OBJECT_NAME_COLLISION) {
    LogError("another zkm37d (process %d) serves %s", ns->DaemonProcess(), root.c_str());
    return 1;
  }
  struct Unmark {
    devices::DeviceNamespace& ns;
    ~Unmark() { Ignore(ns.UnmarkDaemon()); }
  } unmark{*ns};
  access.refused = [](const ks::PeerCredentials& peer, const std::string& why) {
    LogWarning("refused process %d: %s", static_cast<int>(peer.pid), why.c_str());
  };
  VLOG("admitting root, user %s%s%s", ks::UserText(access.rule.owner).c_str(),
       access.rule.group ? " and group " : "", access.rule.groupName.c_str());

  kernel::Clock& clock = kernel::SystemClock();
  capture::SharedVideoDecoder decoder;
  capture::DriverContext driver(clock, *reg, decoder);
  driver.deviceNamespace = ns.get();
  camclass::DriverRegistration registration;
  if (const NTSTATUS status = capture::DriverEntry(driver, registration); !NT_SUCCESS(status)) {
    LogError("the driver did not load: %s", StatusName(status));
    return 1;
  }
  policy::InProcessPolicy bandwidthPolicy;  // shared by this daemon's cameras

  CameraSet::Setup setup;
  setup.driver = &registration;
  setup.clock = &clock;
  setup.policy = &bandwidthPolicy;
  setup.ns = ns.get();
  setup.root = root;
  setup.access = access;
  setup.recordDir = o.recordDir;
  setup.log = [](const std::string& line) { Log("%s", line.c_str()); };
  setup.problem = [](const std::string& line) { LogWarning("%s", line.c_str()); };
  if (log::Enabled(log::Category::kDaemon, log::Severity::kInfo)) {
    setup.verbose = [](const std::string& line) { VLOG("%s", line.c_str()); };
  }
  CameraSet cameras(std::move(setup));

  // The cameras to host: real ones first, then the emulated ones.
  std::vector<usbcam::LibusbCameraLocation> present;
  bool busReadable = false;
  std::string busError;
  if (o.usb) {
    busReadable = usbcam::FindLibusbCameras(present, &busError);
    if (!busReadable) {
      LogWarning("cannot look for USB cameras: %s", busError.c_str());
    } else if (present.empty()) {
      Log("no USB camera (7F5A:0450) found%s",
          o.emulate ? "; going on with emulated cameras" : "; waiting for one");
    }
    cameras.Update(busReadable ? &present : nullptr, /*announce=*/false);
  }
  for (unsigned i = 0; i < o.emulate; ++i) {
    emulator::VideoCameraConfig config;
    config.seed = o.seed + i;
    if (i < o.faults.size()) {
      emulator::ScriptError why;
      auto script = emulator::LoadFaultScript(o.faults[i], &why);
      if (!script) {
        LogError("fault script: %s", emulator::DescribeScriptError(o.faults[i], why).c_str());
        return 2;
      }
      config.faults = *script;
    }
    auto camera = std::make_unique<emulator::VideoCamera>(clock, config);
    emulator::VideoCamera* raw = camera.get();
    // A camera the driver refuses is reported by the set; the others go on.
    cameras.Add(std::move(camera), raw, "emulated camera " + std::to_string(i + 1), std::nullopt);
  }
  if (!o.usb && o.emulate == 0) {
    LogError("no camera to serve (use --emulate for an emulated one)");
    return 1;
  }
  if (!o.usb && cameras.size() == 0) {
    LogError("no camera could be initialised");
    return 1;
  }
  VLOG("serving %zu camera%s in %s%s", cameras.size(), cameras.size() == 1 ? "" : "s", root.c_str(),
       o.usb ? "; looking for USB cameras coming and going every second" : "");

  // Until a stop signal: once a second, retire the cameras that left the bus
  // and host the ones that arrived.
  int signalNumber = 0;
  const timespec tick{1, 0};
  for (;;) {
    const int got = sigtimedwait(&stopSignals, nullptr, &tick);
    if (got > 0) {
      signalNumber = got;
      break;
    }
    if (errno != EAGAIN) continue;  // interrupted
    if (!o.usb) {
      cameras.Update(nullptr);
      continue;
    }
    std::string lookError;
    const bool readable = usbcam::FindLibusbCameras(present, &lookError);
    if (readable != busReadable || lookError != busError) {
      if (!readable) LogWarning("cannot look for USB cameras: %s", lookError.c_str());
      busReadable = readable;
      busError = lookError;
    }
    cameras.Update(readable ? &present : nullptr);
  }
  VLOG("%s: shutting down", strsignal(signalNumber));
  cameras.RetireAll();
  return 0;
}

}  // namespace
}  // namespace zkm37::daemon

int main(int argc, char** argv) {
  return zkm37::daemon::Main(argc, argv);
}
