#include "tools/property_catalog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "capture/settings_table.h"
#include "common/byte_io.h"
#include "tools/command_args.h"

namespace zkm37::tools {

namespace {

std::optional<PropertyInfo> Find(SetKind set, uint32_t id) {
  const auto properties = SetOf(set).properties;
  const std::optional<size_t> i = capture::FindProperty(properties, id);
  if (!i) return std::nullopt;
  return properties[*i];
}

// Only the typed name is normalised, so table names must already be lower case with dashes to
// match. Underscores change before the prefix test, which lets CUSTOM_SKIP_PACKETS become
// skip-packets.
std::string Canonical(std::string_view name) {
  std::string s;
  for (char c : name) {
    s += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (s.starts_with("custom-")) s.erase(0, 7);
  return s;
}

}  // namespace

std::span<const PropertySetInfo> PropertySets() {
  return capture::kPropertySets;
}

// Set names are matched exactly, case included, unlike property names; the custom set also answers
// to three other spellings.
std::optional<PropertySetInfo> FindSet(std::string_view name) {
  for (const auto& s : PropertySets()) {
    if (name == s.name) return s;
  }
  if (name == "custom-set" || name == "zkamxcustom" || name == "ZkamXCustom") {
    return SetOf(SetKind::kCustom);
  }
  return std::nullopt;
}

const PropertySetInfo& SetOf(SetKind kind) {
  return capture::PropertySetOf(kind);
}

std::vector<PropertyInfo> NamedProperties(SetKind set) {
  std::vector<PropertyInfo> named;
  for (const PropertyInfo& p : SetOf(set).properties) {
    if (p.name != nullptr) named.push_back(p);
  }
  std::sort(named.begin(), named.end(),
            [](const PropertyInfo& a, const PropertyInfo& b) { return a.id < b.id; });
  return named;
}

std::optional<uint32_t> FindPropertyId(SetKind set, std::string_view nameOrId) {
  // A leading digit means an id, never a name. It is not looked up, so an id absent from the table
  // is still returned, up to 65535.
  if (!nameOrId.empty() && std::isdigit(static_cast<unsigned char>(nameOrId[0]))) {
    const auto id = ParseUnsigned(nameOrId, 0xFFFF);
    if (!id) return std::nullopt;
    return static_cast<uint32_t>(*id);
  }
  const std::string wanted = Canonical(nameOrId);
  for (const PropertyInfo& p : SetOf(set).properties) {
    if (p.name != nullptr && wanted == p.name) return p.id;
  }
  // An alias, tried only after the table's own names have failed.
  if (set == SetKind::kCustom && wanted == "flicker-frequency") return capture::CUSTOM_FLICKER_FREQ;
  return std::nullopt;
}

// Never null: an unknown id and an unnamed entry both give an empty string, so callers can test
// the first character directly.
const char* PropertyName(SetKind set, uint32_t id) {
  const auto p = Find(set, id);
  return p && p->name != nullptr ? p->name : "";
}

std::string PropertyLabel(SetKind set, uint32_t id) {
  const char* name = PropertyName(set, id);
  return *name ? name : std::to_string(id);
}

std::optional<ValueRange> PropertyRange(SetKind set, uint32_t id) {
  const auto p = Find(set, id);
  if (!p) return std::nullopt;
  // A declared range wins over the settings row; with neither there is no range to report.
  if (p->range) return ValueRange{p->range->minimum, p->range->maximum, nullptr};
  if (!p->row) return std::nullopt;
  const capture::SettingInfo& info = capture::kSettingsTable[*p->row];
  return ValueRange{info.minimum, info.maximum, info.name};
}

bool IsCommand(SetKind set, uint32_t id) {
  const auto p = Find(set, id);
  return p && p->set == capture::kSetCommand;
}

bool HasAutomaticMode(SetKind set, uint32_t id) {
  const auto p = Find(set, id);
  return p && p->automaticMode;
}

std::string DecodeDiagnostics(uint32_t id, uint32_t a, uint32_t b) {
  char text[512];
  switch (id) {
    // a = 0x00050003 prints 5 packets accepted and 3 clock ticks; b = 0x01020304 prints 1, 2, 3
    // and 4 from the top byte down.
    case capture::kDiagCounters:
      std::snprintf(text, sizeof text,
                    "packets accepted: %u\npacket clock ticks: %u\nraw frames: %u\n"
                    "frames delivered: %u\nframes started: %u\nlongest filler run: %u",
                    a >> 16, a & 0xFFFF, b >> 24, (b >> 16) & 0xFF, (b >> 8) & 0xFF, b & 0xFF);
      break;
    case capture::kDiagPacketError:
    case capture::kDiagFrameError:
    case capture::kDiagWatchdogError:
      std::snprintf(text, sizeof text, "%s error: code %u, value %u (0x%08X)",
                    id == capture::kDiagPacketError  ? "packet"
                    : id == capture::kDiagFrameError ? "frame"
                                                     : "watchdog",
                    a, b, b);
      break;
    case capture::kDiagStatusWords: {
      // Eight entries for a three-bit index, so no value of b reads past the end. For example, b =
      // 0x200001E0 gives decode height 480 and output I420.
      static const char* const kOutput[] = {"?", "I420", "none", "IYUV", "other", "?", "?", "?"};
      std::snprintf(text, sizeof text,
                    "frame error held: %u\npacket error held: %u\nmax packet size: %u\n"
                    "frame-rate gate period: %u\ndecode width: %u\ndecode height: %u\n"
                    "alternate setting: %u\nstate: %u\nFER mode: %u\nbandwidth allocations: %u\n"
                    "watchdog error held: %u\noutput: %s",
                    a & 1, (a >> 1) & 1, (a >> 2) & 0x3FF, (a >> 12) & 0x3FF, (a >> 22) & 0x3FF,
                    b & 0x1FF, (b >> 9) & 0x7F, (b >> 16) & 0xF, (b >> 20) & 3, (b >> 22) & 0x3F,
                    (b >> 28) & 1, kOutput[(b >> 29) & 7]);
      break;
    }
    case capture::kDiagBuildTime:
      // The fields are plain binary, not BCD: a top byte of 0x1E in a is minute 30.
      std::snprintf(text, sizeof text, "driver built: %04u-%02u-%02u %02u:%02u", b & 0xFFFF,
                    a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24);
      break;
    case capture::kDiagFirmwareState:
      std::snprintf(text, sizeof text, "gain: %u\nexposure time: %u\nAE/AWB switch slot: %u",
                    a >> 16, a & 0xFFFF, b);
      break;
    case capture::kDiagWhiteBalanceGains:
      std::snprintf(text, sizeof text, "blue gain: %u\nred gain: %u", a >> 16, a & 0xFFFF);
      break;
    case capture::kDiagCameraValues:
      std::snprintf(text, sizeof text, "firmware version: 0x%04X\nframes sent: %u", a & 0xFFFF,
                    b & 0xFFFF);
      break;
    case capture::kDiagPolicyState:
      std::snprintf(text, sizeof text, "bandwidth policy state: %u", a);
      break;
    default:
      // An id with no layout above still shows both words raw.
      std::snprintf(text, sizeof text, "words: 0x%08X 0x%08X", a, b);
      break;
  }
  return text;
}

}  // namespace zkm37::tools
