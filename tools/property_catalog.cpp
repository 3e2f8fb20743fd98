#include "tools/property_catalog.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "capture/custom_properties.h"
#include "capture/proc_amp.h"
#include "capture/property_guids.h"
#include "capture/property_sets.h"
#include "capture/settings_table.h"
#include "common/byte_io.h"

namespace zkm37::tools {

namespace {
ks::Guid FromDriver(const capture::PropertySetGuid& g) {
  ks::Guid out;
  out.bytes = capture::GuidBytes(g);
  return out;
}
}  // namespace

// The GUIDs and data sizes are the driver's own.
const std::vector<PropertySetInfo>& PropertySets() {
  static const std::vector<PropertySetInfo> sets = {
      {SetKind::kProcAmp, "procamp", FromDriver(capture::kPropSetVideoProcAmp),
       capture::kProcAmpDataSize},
      {SetKind::kCustom, "custom", FromDriver(capture::kPropSetZkamXCustom),
       capture::kCustomDataSize},
      {SetKind::kCameraControl, "control", FromDriver(capture::kPropSetCameraControl),
       capture::kCameraControlDataSize},
      {SetKind::kDiagnostics, "diagnostics", FromDriver(capture::kPropSetDiagnostics),
       capture::kDiagnosticsDataSize},
  };
  return sets;
}

const std::vector<PropertyInfo>& Properties() {
  using K = SetKind;
  static const std::vector<PropertyInfo> props = {
      {K::kProcAmp, 0, "brightness", true, true},
      {K::kProcAmp, 1, "contrast", true, true},
      {K::kProcAmp, 2, "hue", true, true},
      {K::kProcAmp, 3, "saturation", true, true},
      {K::kProcAmp, 4, "sharpness", true, true},
      {K::kProcAmp, 7, "white-balance", true, true},
      {K::kCustom, 0, "ae-state", true, true},
      {K::kCustom, 1, "awb-state", true, true},
      {K::kCustom, 2, "compression", true, false},
      {K::kCustom, 3, "saturation", true, true},
      {K::kCustom, 4, "exposure-target", true, true},
      {K::kCustom, 5, "wb-target", true, true},
      {K::kCustom, 8, "sharpness", true, true},
      {K::kCustom, 9, "hue", true, true},
      {K::kCustom, 10, "gain", true, false},
      {K::kCustom, 11, "exposure-time", true, false},
      {K::kCustom, 12, "flicker-state", true, true},
      {K::kCustom, 13, "flicker-freq", true, true},
      {K::kCustom, 14, "contrast", true, true},
      {K::kCustom, 15, "gamma", true, true},
      {K::kCustom, 16, "skip-packets", true, true},
      {K::kCustom, 17, "max-packet", true, true},
      {K::kCustom, 18, "aeawb-interval", true, true},
      {K::kCustom, 19, "ae-period", true, true},
      {K::kCustom, 20, "ae-period-fixed", true, true},
      {K::kCustom, 21, "awb-period", true, true},
      {K::kCustom, 22, "awb-period-fixed", true, true},
      {K::kCustom, 23, "dpc", true, true},
      {K::kCustom, 24, "restore-picture", false, true},
      {K::kCustom, 25, "restore-flicker", false, true},
      {K::kCustom, 26, "restore-test", false, true},
      {K::kCustom, 27, "save", false, true},
      {K::kCustom, 28, "reload", false, true},
      {K::kCustom, 31, "timer-trigger", false, true},
      {K::kCameraControl, 0, "ae", true, true},
      {K::kCameraControl, 1, "awb", true, true},
      {K::kDiagnostics, 0, "counters", true, false},
      {K::kDiagnostics, 1, "packet-error", true, false},
      {K::kDiagnostics, 2, "frame-error", true, false},
      {K::kDiagnostics, 3, "status", true, false},
      {K::kDiagnostics, 4, "build-time", true, false},
      {K::kDiagnostics, 5, "exposure", true, false},
      {K::kDiagnostics, 6, "colour-gains", true, false},
      {K::kDiagnostics, 10, "firmware", true, false},
      {K::kDiagnostics, 11, "bandwidth-policy", true, false},
      {K::kDiagnostics, 12, "watchdog-error", true, false},
  };
  return props;
}

std::optional<PropertySetInfo> FindSet(std::string_view name) {
  for (const auto& s : PropertySets()) {
    if (name == s.name) return s;
  }
  if (name == "custom-set" || name == "zkamxcustom" || name == "ZkamXCustom") {
    return PropertySets()[1];
  }
  return std::nullopt;
}

namespace {
std::string Canonical(std::string_view name) {
  std::string s;
  for (char c : name) {
    s += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (s.starts_with("custom-")) s.erase(0, 7);
  return s;
}
}  // namespace

std::optional<uint32_t> FindPropertyId(SetKind set, std::string_view nameOrId) {
  if (!nameOrId.empty() && std::isdigit(static_cast<unsigned char>(nameOrId[0]))) {
    const std::string text(nameOrId);
    char* end = nullptr;
    const unsigned long id = std::strtoul(text.c_str(), &end, 10);
    if (*end != '\0' || id > 0xFFFF) return std::nullopt;
    return static_cast<uint32_t>(id);
  }
  const std::string wanted = Canonical(nameOrId);
  for (const auto& p : Properties()) {
    if (p.set == set && wanted == p.name) return p.id;
  }
  // The custom set's names also come with underscores in full ("CUSTOM_AE_STATE").
  if (set == SetKind::kCustom && wanted == "flicker-frequency") return 13;
  return std::nullopt;
}

const char* PropertyName(SetKind set, uint32_t id) {
  for (const auto& p : Properties()) {
    if (p.set == set && p.id == id) return p.name;
  }
  return "";
}

std::string PropertyLabel(SetKind set, uint32_t id) {
  const char* name = PropertyName(set, id);
  return *name ? name : std::to_string(id);
}

std::optional<ValueRange> PropertyRange(SetKind set, uint32_t id) {
  std::optional<capture::SettingRow> row;
  switch (set) {
    case SetKind::kProcAmp:
      if (const auto p = capture::FindProcAmp(id))
        return ValueRange{p->minimum, p->maximum, nullptr};
      return std::nullopt;
    case SetKind::kCustom:
      row = capture::CustomPropertyRow(id);
      break;
    case SetKind::kCameraControl:
      row = capture::CameraControlRow(id);
      break;
    case SetKind::kDiagnostics:
      break;
  }
  if (!row) return std::nullopt;
  const capture::SettingInfo& info = capture::kSettingsTable[*row];
  return ValueRange{info.minimum, info.maximum, info.name};
}

bool IsCommand(SetKind set, uint32_t id) {
  return set == SetKind::kCustom && id >= capture::CUSTOM_RESTORE_PICTURE &&
         id <= capture::CUSTOM_RELOAD;
}

bool HasAutomaticMode(SetKind set, uint32_t id) {
  return set == SetKind::kProcAmp && id == capture::kProcAmpWhiteBalance;
}

std::vector<uint8_t> BuildPropertyRequest(const PropertySetInfo& set, uint32_t id, bool isSet,
                                          int32_t value, uint32_t flags) {
  const ks::Guid& guid = set.guid;
  const uint32_t kind = isSet ? ks::kPropertySet : ks::kPropertyGet;
  std::vector<uint8_t> data;
  ks::EncodePropertyBuffer(guid, id, kind, {}, data);  // the data starts with the header
  data.resize(set.dataSize, 0);
  if (isSet) {
    if (set.kind == SetKind::kProcAmp) {
      StoreLe32(data.data() + 24, static_cast<uint32_t>(value));
      StoreLe32(data.data() + 28, flags);
    } else {
      StoreLe32(data.data() + 28, static_cast<uint32_t>(value));
    }
  }
  std::vector<uint8_t> payload;
  ks::EncodePropertyBuffer(guid, id, kind, data, payload);
  return payload;
}

std::optional<int32_t> PropertyValue(SetKind set, const std::vector<uint8_t>& data) {
  const size_t offset = set == SetKind::kProcAmp ? 24 : 28;
  const auto v = ReadLe32At(data, offset);
  if (!v) return std::nullopt;
  return static_cast<int32_t>(*v);
}

std::optional<uint32_t> ProcAmpFlags(const std::vector<uint8_t>& data) {
  return ReadLe32At(data, 28);
}

std::string DecodeDiagnostics(uint32_t id, uint32_t a, uint32_t b) {
  char text[512];
  switch (id) {
    case 0:
      std::snprintf(text, sizeof text,
                    "packets accepted: %u\npacket clock ticks: %u\nraw frames: %u\n"
                    "frames delivered: %u\nframes started: %u\nlongest filler run: %u",
                    a >> 16, a & 0xFFFF, b >> 24, (b >> 16) & 0xFF, (b >> 8) & 0xFF, b & 0xFF);
      break;
    case 1:
    case 2:
    case 12:
      std::snprintf(text, sizeof text, "%s error: code %u, value %u (0x%08X)",
                    id == 1   ? "packet"
                    : id == 2 ? "frame"
                              : "watchdog",
                    a, b, b);
      break;
    case 3: {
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
    case 4:
      std::snprintf(text, sizeof text, "driver built: %04u-%02u-%02u %02u:%02u", b & 0xFFFF,
                    a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24);
      break;
    case 5:
      std::snprintf(text, sizeof text, "gain: %u\nexposure time: %u\nAE/AWB switch slot: %u",
                    a >> 16, a & 0xFFFF, b);
      break;
    case 6:
      std::snprintf(text, sizeof text, "blue gain: %u\nred gain: %u", a >> 16, a & 0xFFFF);
      break;
    case 10:
      std::snprintf(text, sizeof text, "firmware version: 0x%04X\nframes sent: %u", a & 0xFFFF,
                    b & 0xFFFF);
      break;
    case 11:
      std::snprintf(text, sizeof text, "bandwidth policy state: %u", a);
      break;
    default:
      std::snprintf(text, sizeof text, "words: 0x%08X 0x%08X", a, b);
      break;
  }
  return text;
}

}  // namespace zkm37::tools
