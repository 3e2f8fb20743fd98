// zkm37 props: read and change a camera's properties through zkm37d.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_io.h"
#include "platform/ks/camera_client.h"
#include "tools/command.h"
#include "tools/property_catalog.h"

namespace zkm37::tools {
namespace {

constexpr const char* kPropsUsage =
    "usage: zkm37 props [--camera NAME] list\n"
    "       zkm37 props [--camera NAME] get SET [PROPERTY]\n"
    "       zkm37 props [--camera NAME] set SET PROPERTY VALUE [--auto|--manual]\n"
    "\n"
    "Reads and changes the properties of a camera served by zkm37d.\n"
    "SET is procamp (brightness, contrast, hue, saturation, sharpness, white-balance),\n"
    "custom (the camera's own settings and commands: ae-state, awb-state, compression,\n"
    "saturation, exposure-target, wb-target, sharpness, hue, gain, exposure-time,\n"
    "flicker-state, flicker-freq, contrast, gamma, skip-packets, max-packet,\n"
    "aeawb-interval, ae-period, ae-period-fixed, awb-period, awb-period-fixed, dpc,\n"
    "restore-picture, restore-flicker, restore-test, save, reload, timer-trigger),\n"
    "control (ae, awb) or diagnostics (counters, packet-error, frame-error, status,\n"
    "build-time, exposure, colour-gains, firmware, bandwidth-policy, watchdog-error).\n"
    "A PROPERTY is a name or a number. get without a PROPERTY reads the whole set;\n"
    "diagnostics are shown decoded into fields. Settings changed with set take effect\n"
    "at once and are kept by the custom set's save (and when a stream stops).\n"
    "--auto and --manual set a proc-amp property's mode (white balance).\n"
    "\n"
    "examples:\n"
    "  zkm37 props get procamp brightness\n"
    "  zkm37 props set procamp white-balance 12 --auto\n"
    "  zkm37 props set custom CUSTOM_SKIP_PACKETS 200 && zkm37 props set custom save 0\n"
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
  const char* name = PropertyName(set.kind, id);
  if (!Get(camera, set, id, data, error)) {
    if (!quietFailure)
      std::fprintf(stderr, "zkm37 props: %s %s: %s\n", set.name, name, error.c_str());
    return false;
  }
  if (set.kind == SetKind::kDiagnostics) {
    const auto first = ReadLe32At(data, 28);
    const auto second = ReadLe32At(data, 32);
    if (!first || !second) {
      std::fprintf(stderr, "zkm37 props: diagnostics %u: short answer\n", id);
      return false;
    }
    std::printf("[%u %s]\n%s\n", id, name, DecodeDiagnostics(id, *first, *second).c_str());
    return true;
  }
  const auto value = PropertyValue(set.kind, data);
  if (!value) {
    std::fprintf(stderr, "zkm37 props: %s %s: short answer\n", set.name, name);
    return false;
  }
  if (set.kind == SetKind::kProcAmp) {
    const uint32_t flags = ProcAmpFlags(data).value_or(0);
    std::printf("%-18s %6d  %s\n", name, *value, flags == 1 ? "auto" : "manual");
  } else {
    std::printf("%-18s %6d\n", *name ? name : std::to_string(id).c_str(), *value);
  }
  return true;
}

}  // namespace

int RunProps(int argc, char** argv) {
  std::string camera;
  std::vector<std::string> args;
  uint32_t mode = 2;  // manual
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kPropsUsage, stdout);
      return kExitOk;
    } else if (arg == "--camera" && i + 1 < argc) {
      camera = argv[++i];
    } else if (arg == "--auto") {
      mode = 1;
    } else if (arg == "--manual") {
      mode = 2;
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
  if (!(verb == "list" && args.size() == 1) && !(verb == "get" && args.size() <= 3) &&
      !(verb == "set" && args.size() == 4)) {
    std::fputs(kPropsUsage, stderr);
    return kExitUsage;
  }
  int32_t value = 0;
  if (verb == "set") {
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
    if (!connection->Call(ks::Code::kSetProperty,
                          BuildPropertyRequest(*set, *id, true, value, mode), answer, error)) {
      std::fprintf(stderr, "zkm37 props: set %s %s: %s\n", set->name, args[2].c_str(),
                   error.c_str());
      return kExitFailure;
    }
    return kExitOk;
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
