// zkm37 props: read and change a camera's properties through zkm37d.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/camera_client.h"
#include "common/byte_io.h"
#include "tools/command.h"
#include "tools/property_catalog.h"

namespace zkm37::tools {
namespace {

constexpr const char* kPropsUsage =
    "usage: zkm37 props [--camera NAME] list\n"
    "       zkm37 props [--camera NAME] get SET [PROPERTY]\n"
    "       zkm37 props [--camera NAME] set SET PROPERTY VALUE [--auto|--manual]\n"
    "       zkm37 props [--camera NAME] set custom COMMAND\n"
    "\n"
    "Reads and changes the properties of a camera served by zkm37d.\n"
    "SET is procamp (brightness, contrast, hue, saturation, sharpness, white-balance),\n"
    "custom (the camera's own settings: ae-state, awb-state, compression, saturation,\n"
    "exposure-target, wb-target, sharpness, hue, gain, exposure-time, flicker-state,\n"
    "flicker-freq, contrast, gamma, skip-packets, max-packet, aeawb-interval, ae-period,\n"
    "ae-period-fixed, awb-period, awb-period-fixed, dpc, timer-trigger),\n"
    "control (ae, awb) or diagnostics (counters, packet-error, frame-error, status,\n"
    "build-time, exposure, colour-gains, firmware, bandwidth-policy, watchdog-error).\n"
    "COMMAND is save, reload, restore-picture, restore-flicker or restore-test.\n"
    "A PROPERTY is a name or a number. get without a PROPERTY reads the whole set;\n"
    "diagnostics are shown decoded into fields. A refused value is reported with\n"
    "the range the property takes.\n"
    "\n"
    "How long a change lasts: set changes the camera at once, but the registry keeps\n"
    "it only once it is saved, by 'set custom save' or by the driver when a stream\n"
    "stops. Every stream start loads the settings from the registry, so a change\n"
    "made while no stream runs is replaced at the next stream start unless it was\n"
    "saved first. reload takes the saved settings back; restore-picture,\n"
    "restore-flicker and restore-test take the factory defaults (not saved either).\n"
    "Tuning values (skip-packets to dpc) act only through the registry: save them\n"
    "and they take effect at the next stream start; a value outside the range the\n"
    "registry keeps is never saved.\n"
    "\n"
    "options:\n"
    "  --camera NAME   the camera (default: the first; zkm37 cameras lists them)\n"
    "  --auto, --manual  the mode of a procamp set; only white-balance has an\n"
    "                  automatic one\n"
    "\n"
    "examples:\n"
    "  zkm37 props get procamp brightness\n"
    "  zkm37 props set procamp white-balance 12 --auto\n"
    "  zkm37 props set custom skip-packets 200 && zkm37 props set custom save\n"
    "  zkm37 props get diagnostics\n";

bool Get(ks::CameraConnection& camera, const PropertySetInfo& set, uint32_t id,
         std::vector<uint8_t>& data, std::string& error) {
  return camera.Call(ks::Code::kGetProperty, BuildPropertyRequest(set, id, false), data, error);
}

// Prints one property; false when it could not be read.
bool Show(ks::CameraConnection& camera, const PropertySetInfo& set, uint32_t id,
          bool quietFailure) {
  std::vector<uint8_t> data;
  std::string error;
  const std::string name = PropertyLabel(set.kind, id);
  if (!Get(camera, set, id, data, error)) {
    if (!quietFailure)
      std::fprintf(stderr, "zkm37 props: %s %s: %s\n", set.name, name.c_str(), error.c_str());
    return false;
  }
  if (set.kind == SetKind::kDiagnostics) {
    const auto first = ReadLe32At(data, 28);
    const auto second = ReadLe32At(data, 32);
    if (!first || !second) {
      std::fprintf(stderr, "zkm37 props: diagnostics %s: short answer\n", name.c_str());
      return false;
    }
    const char* named = PropertyName(set.kind, id);
    std::printf("[%u%s%s]\n%s\n", id, *named ? " " : "", named,
                DecodeDiagnostics(id, *first, *second).c_str());
    return true;
  }
  const auto value = PropertyValue(set.kind, data);
  if (!value) {
    std::fprintf(stderr, "zkm37 props: %s %s: short answer\n", set.name, name.c_str());
    return false;
  }
  if (set.kind == SetKind::kProcAmp) {
    const uint32_t flags = ProcAmpFlags(data).value_or(0);
    std::printf("%-18s %6d  %s\n", name.c_str(), *value, flags == 1 ? "auto" : "manual");
  } else {
    std::printf("%-18s %6d\n", name.c_str(), *value);
  }
  return true;
}

// After a set: why a refused value was refused, or that an accepted one will
// not be saved.
void ExplainRange(const PropertySetInfo& set, uint32_t id, int32_t value, NTSTATUS status) {
  const auto range = PropertyRange(set.kind, id);
  if (!range) return;
  const std::string name = PropertyLabel(set.kind, id);
  if (status == STATUS_INVALID_PARAMETER) {
    std::fprintf(stderr, "zkm37 props: %s takes %d to %d\n", name.c_str(), range->low, range->high);
  } else if (NT_SUCCESS(status) && range->storedAs != nullptr &&
             (value < range->low || value > range->high)) {
    std::fprintf(stderr,
                 "zkm37 props: note: %d is outside the range the registry keeps for %s "
                 "(\"%s\", %d to %d): a save skips it\n",
                 value, name.c_str(), range->storedAs, range->low, range->high);
  }
}

}  // namespace

int RunProps(int argc, char** argv) {
  std::string camera;
  std::vector<std::string> args;
  std::optional<uint32_t> mode;  // --auto (1) or --manual (2)
  const char* modeOption = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kPropsUsage, stdout);
      return kExitOk;
    } else if (arg == "--camera" && i + 1 < argc) {
      camera = argv[++i];
    } else if (arg == "--auto" || arg == "--manual") {
      mode = arg == "--auto" ? 1 : 2;
      modeOption = argv[i];
    } else if (arg.starts_with("--")) {
      std::fprintf(stderr, "zkm37 props: unknown option %s (see --help)\n", argv[i]);
      return kExitUsage;
    } else {
      args.emplace_back(arg);
    }
  }
  if (args.empty()) {
    std::fputs(kPropsUsage, stderr);
    return kExitUsage;
  }
  const std::string& verb = args[0];
  std::optional<PropertySetInfo> set;
  std::optional<uint32_t> id;
  if (verb == "get" || verb == "set") {
    if (args.size() < 2 || !(set = FindSet(args[1]))) {
      std::fprintf(stderr, "zkm37 props: name a set: procamp, custom, control or diagnostics\n");
      return kExitUsage;
    }
    if (args.size() >= 3 && !(id = FindPropertyId(set->kind, args[2]))) {
      std::fprintf(stderr, "zkm37 props: %s has no property %s (see --help)\n", set->name,
                   args[2].c_str());
      return kExitUsage;
    }
  }
  const bool command = verb == "set" && id && IsCommand(set->kind, *id);
  if (command && args.size() == 4) {
    std::fprintf(stderr, "zkm37 props: %s is a command and takes no value\n", args[2].c_str());
    return kExitUsage;
  }
  if (!(verb == "list" && args.size() == 1) && !(verb == "get" && args.size() <= 3) &&
      !(verb == "set" && args.size() == (command ? 3u : 4u))) {
    std::fputs(kPropsUsage, stderr);
    return kExitUsage;
  }
  if (mode) {
    if (verb != "set" || set->kind != SetKind::kProcAmp) {
      std::fprintf(stderr, "zkm37 props: %s goes with set procamp\n", modeOption);
      return kExitUsage;
    }
    if (*mode == 1 && !HasAutomaticMode(set->kind, *id)) {
      std::fprintf(stderr, "zkm37 props: %s has no automatic mode (--auto is for white-balance)\n",
                   PropertyLabel(set->kind, *id).c_str());
      return kExitUsage;
    }
  }
  int32_t value = 0;
  if (verb == "set" && !command) {
    char* end = nullptr;
    const long v = std::strtol(args[3].c_str(), &end, 0);
    if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) {
      std::fprintf(stderr, "zkm37 props: %s is not a number\n", args[3].c_str());
      return kExitUsage;
    }
    value = static_cast<int32_t>(v);
  }

  std::string error;
  auto connection = ks::CameraConnection::Open(camera, error);
  if (!connection) {
    std::fprintf(stderr, "zkm37 props: %s\n", error.c_str());
    return kExitFailure;
  }
  if (verb == "set") {
    std::vector<uint8_t> answer;
    NTSTATUS status = STATUS_SUCCESS;
    const bool done = connection->Call(
        ks::Code::kSetProperty, BuildPropertyRequest(*set, *id, true, value, mode.value_or(2)),
        answer, error, &status);
    if (!done) {
      std::fprintf(stderr, "zkm37 props: set %s %s: %s\n", set->name,
                   PropertyLabel(set->kind, *id).c_str(), error.c_str());
    }
    if (!command) ExplainRange(*set, *id, value, status);
    return done ? kExitOk : kExitFailure;
  }
  if (id) return Show(*connection, *set, *id, false) ? kExitOk : kExitFailure;
  // A whole set, or for list the three readable sets.
  int status = kExitOk;
  for (const PropertySetInfo& s : PropertySets()) {
    if (set ? s.kind != set->kind : s.kind == SetKind::kDiagnostics) continue;
    if (!set) std::printf("%s:\n", s.name);
    for (const PropertyInfo& p : Properties()) {
      if (p.set != s.kind || !p.get) continue;
      if (!Show(*connection, s, p.id, false)) status = kExitFailure;
    }
  }
  return status;
}

}  // namespace zkm37::tools
