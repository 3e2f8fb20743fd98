// zkm37 props: read and change a camera's properties through zkm37d.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/camera_client.h"
#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/property_catalog.h"

namespace zkm37::tools {
namespace {

// The fixed help text is in three pieces because PropsUsage puts paragraphs built from the tables
// between them. These pieces are printed as they stand; only the built paragraphs go through
// WrapWords.
constexpr const char* kPropsSynopsis =
    "usage: zkm37 props [--camera NAME] list\n"
    "       zkm37 props [--camera NAME] get SET [PROPERTY]\n"
    "       zkm37 props [--camera NAME] set SET PROPERTY VALUE [--auto|--manual]\n"
    "       zkm37 props [--camera NAME] set custom COMMAND\n"
    "\n";

constexpr const char* kPropsLasting =
    "How long a change lasts: set changes the camera at once, but the registry keeps\n"
    "it only once it is saved, by 'set custom save' or by the driver when a stream\n"
    "stops. Every stream start loads the settings from the registry, so a change\n"
    "made while no stream runs is replaced at the next stream start unless it was\n"
    "saved first. reload takes the saved settings back; restore-picture,\n"
    "restore-flicker and restore-test take the factory defaults (not saved either).\n";

constexpr const char* kPropsOptions =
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

// The names of the set's properties whose set action is (or is not) `action`.
std::vector<std::string> Names(SetKind set, std::optional<capture::SetAction> only,
                               std::optional<capture::SetAction> except = std::nullopt) {
  // NamedProperties has already dropped null names, which std::string cannot take. A filter that
  // is absent passes everything.
  std::vector<std::string> names;
  for (const PropertyInfo& p : NamedProperties(set)) {
    if ((only && p.set != *only) || (except && p.set == *except)) continue;
    names.emplace_back(p.name);
  }
  return names;
}

// The help: the sets' and commands' names come from the driver's tables.
const std::string& PropsUsage() {
  // Built once, on the first call, and kept until the program ends, so the c_str() that RunProps
  // puts in its CommandHelp stays valid.
  static const std::string usage = [] {
    const auto list = [](SetKind set, const char* what) {
      return std::string(SetOf(set).name) + " (" + what +
             JoinNames(Names(set, std::nullopt, capture::kSetCommand), ", ") + ")";
    };
    const std::string sets = "SET is " + list(SetKind::kProcAmp, "") + ", " +
                             list(SetKind::kCustom, "the camera's own settings: ") + ", " +
                             list(SetKind::kCameraControl, "") + " or " +
                             list(SetKind::kDiagnostics, "") + ". COMMAND is " +
                             JoinNames(Names(SetKind::kCustom, capture::kSetCommand)) +
                             ". A PROPERTY is a name or a number. get without a PROPERTY reads "
                             "the whole set; diagnostics are shown decoded into fields. A "
                             "refused value is reported with the range the property takes.";
    // Selected by the table's set action, so a property that becomes stored-only shows up here
    // without an edit.
    const std::vector<std::string> tuning = Names(SetKind::kCustom, capture::kSetStoredOnly);
    const std::string tuningText =
        "Tuning values (" + JoinNames(tuning, " and ") +
        ") act only through the registry: save them and they take effect at the next stream "
        "start; a value outside the range the registry keeps is never saved.";
    return std::string(kPropsSynopsis) +
           "Reads and changes the properties of a camera served by zkm37d.\n" + WrapWords(sets) +
           "\n\n" + kPropsLasting + WrapWords(tuningText) + "\n" + kPropsOptions;
  }();
  return usage;
}

bool Get(ks::CameraConnection& camera, const PropertySetInfo& set, uint32_t id,
         std::vector<uint8_t>& data, std::string& error) {
  return camera.Call(ks::Code::kGetProperty, wire::PropertyRequestPayload(set.guid, id, false),
                     data, error);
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
  const auto answer = wire::PropertyBuffer::Read(*wire::LayoutOf(set.guid), data);
  if (set.kind == SetKind::kDiagnostics) {
    if (!answer) {
      std::fprintf(stderr, "zkm37 props: diagnostics %s: short answer\n", name.c_str());
      return false;
    }
    const char* named = PropertyName(set.kind, id);
    std::printf("[%u%s%s]\n%s\n", id, *named ? " " : "", named,
                DecodeDiagnostics(id, answer->first, answer->second).c_str());
    return true;
  }
  if (!answer) {
    std::fprintf(stderr, "zkm37 props: %s %s: short answer\n", set.name, name.c_str());
    return false;
  }
  if (set.kind == SetKind::kProcAmp) {
    std::printf("%-18s %6d  %s\n", name.c_str(), answer->value,
                answer->flags == wire::kProcAmpFlagAuto ? "auto" : "manual");
  } else {
    std::printf("%-18s %6d\n", name.c_str(), answer->value);
  }
  return true;
}

// After a set: why a refused value was refused, or that an accepted one will
// not be saved.
void ExplainRange(const PropertySetInfo& set, uint32_t id, int32_t value, NTSTATUS status) {
  // Two outcomes are explained: a refusal for an invalid parameter, and an accepted value that the
  // registry would not keep. Proc-amp ranges have a null storedAs and so get only the first.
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
  const CommandHelp help{"zkm37 props", PropsUsage().c_str()};
  std::string camera;
  std::vector<std::string> args;
  std::optional<uint32_t> mode;  // --auto (1) or --manual (2)
  const char* modeOption = nullptr;
  static constexpr Option kOptions[] = {
      {.name = "--camera", .kind = ValueKind::kText},
      {.name = "--auto"},
      {.name = "--manual"},
  };
  const auto stop = ParseCommandLine(
      help, kOptions, ArgsAfterName(argc, argv),
      [&](const Option& option, const OptionValue& value) {
        if (option.name == "--camera") {
          camera = value.text;
        } else {
          mode = option.name == "--auto" ? 1 : 2;
          modeOption = option.name.data();
        }
        return std::string();
      },
      KeepOperands(args));
  if (stop) return *stop;
  if (args.empty()) return UsageError(help, "say list, get or set");
  const std::string& verb = args[0];
  std::optional<PropertySetInfo> set;
  std::optional<uint32_t> id;
  if (verb == "get" || verb == "set") {
    if (args.size() < 2 || !(set = FindSet(args[1]))) {
      std::vector<std::string> sets;
      for (const PropertySetInfo& s : PropertySets()) sets.emplace_back(s.name);
      return UsageError(help, "name a set: " + JoinNames(sets));
    }
    if (args.size() >= 3 && !(id = FindPropertyId(set->kind, args[2]))) {
      return UsageError(help, std::string(set->name) + " has no property " + args[2]);
    }
  }
  const bool command = verb == "set" && id && IsCommand(set->kind, *id);
  if (command && args.size() == 4) {
    return UsageError(help, args[2] + " is a command and takes no value");
  }
  if (!(verb == "list" && args.size() == 1) && !(verb == "get" && args.size() <= 3) &&
      !(verb == "set" && args.size() == (command ? 3u : 4u))) {
    return UsageError(help, verb == "list" || verb == "get" || verb == "set"
                                ? "wrong number of arguments for " + verb
                                : "unknown command " + verb);
  }
  if (mode) {
    if (verb != "set" || set->kind != SetKind::kProcAmp) {
      return UsageError(help, std::string(modeOption) + " goes with set procamp");
    }
    if (*mode == 1 && !HasAutomaticMode(set->kind, *id)) {
      return UsageError(help, PropertyLabel(set->kind, *id) +
                                  " has no automatic mode (--auto is for white-balance)");
    }
  }
  int32_t value = 0;
  if (verb == "set" && !command) {
    const auto v = ParseSigned(args[3], INT32_MIN, INT32_MAX, NumberBase::kAnyBase);
    if (!v) return UsageError(help, args[3] + " is not a number");
    value = static_cast<int32_t>(*v);
  }

  std::string error;
  auto connection = ks::CameraConnection::Open(camera, error);
  if (!connection) return Failure(help.name, error);
  if (verb == "set") {
    std::vector<uint8_t> answer;
    NTSTATUS status = STATUS_SUCCESS;
    const bool done =
        connection->Call(ks::Code::kSetProperty,
                         wire::PropertyRequestPayload(set->guid, *id, true, value,
                                                      mode.value_or(wire::kProcAmpFlagManual)),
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
    for (const PropertyInfo& p : NamedProperties(s.kind)) {
      if (p.get != capture::kGetValue) continue;
      if (!Show(*connection, s, p.id, false)) status = kExitFailure;
    }
  }
  return status;
}

}  // namespace zkm37::tools
