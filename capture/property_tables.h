// The device's four property sets, one table each: every property's id, the
// name tools show it by, what the class driver declares for it, what a get
// answers and what a set does (and so how long a change lasts), and the
// settings row a successful set updates.
//
// The driver's request routing and declarations and the tools' catalogue are
// all read from these tables. Each id's get and set operations sit with the
// set's code, in a table of the same ids that is checked against this one at
// compile time (OperationsMatch).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "capture/settings_table.h"
#include "common/property_buffer.h"
#include "common/property_wire.h"

namespace zkm37::capture {

// The sets' GUIDs, ids and data sizes are the published contract's: the
// driver uses them by their names here.
using namespace wire;  // NOLINT(google-build-using-namespace)

// What a get of the property reaches.
enum GetAccess : uint8_t {
  kGetValue,         // the driver answers the property's value
  kGetNotSupported,  // declared, but the driver answers STATUS_NOT_SUPPORTED
  kGetUndeclared,    // not declared: the class driver refuses it first
};

// What a set of the property does, and so how long a change lasts.
enum SetAction : uint8_t {
  kSetNotSupported,  // declared, but the driver answers STATUS_NOT_SUPPORTED
  kSetUndeclared,    // not declared: the class driver refuses it first
  // Runs the operation, which changes the camera at once, and keeps the value
  // in its settings row; the registry keeps it once the block is saved, and
  // the next stream start loads the registry over it.
  kSetAtOnce,
  // Only stores the value in its row, with no range test: it acts from the
  // next stream start once saved, and a save skips it when out of the row's
  // range.
  kSetStoredOnly,
  kSetCommand,        // runs a command; the value is ignored
  kSetRegistryValue,  // writes a registry value of its own at once
};

// The stepping range (step 1) and default a property is declared with.
struct DeclaredRange {
  int32_t minimum;
  int32_t maximum;
  int32_t defaultValue;
};

struct PropertyEntry {
  uint32_t id;
  const char* name;  // how tools name it; nullptr for an id declared with nothing behind it
  GetAccess get;
  SetAction set;
  std::optional<SettingRow> row = std::nullopt;       // the row a successful set updates
  std::optional<DeclaredRange> range = std::nullopt;  // proc-amp: declared to clients
  bool automaticMode = false;  // proc-amp: offers an automatic mode besides the manual one
};

// In the order the properties are declared to clients.
inline constexpr std::array<PropertyEntry, 6> kProcAmpProperties = {{
    {kProcAmpBrightness, "brightness", kGetValue, kSetAtOnce, kRowExposureTarget, {{0, 255, 118}}},
    {kProcAmpSharpness, "sharpness", kGetValue, kSetAtOnce, kRowSharpness, {{0, 40, 14}}},
    {kProcAmpSaturation, "saturation", kGetValue, kSetAtOnce, kRowSaturation, {{0, 63, 32}}},
    {kProcAmpContrast, "contrast", kGetValue, kSetAtOnce, kRowContrast, {{0, 3000, 0}}},
    // The flags choose the mode; a set with flags 1 or 2 also sets the AWB row.
    {kProcAmpWhiteBalance,
     "white-balance",
     kGetValue,
     kSetAtOnce,
     kRowWhiteBalanceTarget,
     {{0, 20, 10}},
     true},
    {kProcAmpHue, "hue", kGetValue, kSetAtOnce, kRowHue, {{0, 359, 179}}},
}};

// Every id from 0 to 31 is declared, with get and set, except the timer
// trigger's get.
inline constexpr std::array<PropertyEntry, 32> kCustomProperties = {{
    {CUSTOM_AE_STATE, "ae-state", kGetValue, kSetAtOnce, kRowAutoExposureState},
    {CUSTOM_AWB_STATE, "awb-state", kGetValue, kSetAtOnce, kRowAutoWhiteBalanceState},
    {CUSTOM_COMPRESSION, "compression", kGetValue, kSetNotSupported},
    {CUSTOM_SATURATION, "saturation", kGetValue, kSetAtOnce, kRowSaturation},
    {CUSTOM_EXPOSURE_TARGET, "exposure-target", kGetValue, kSetAtOnce, kRowExposureTarget},
    {CUSTOM_WB_TARGET, "wb-target", kGetValue, kSetAtOnce, kRowWhiteBalanceTarget},
    {6, nullptr, kGetNotSupported, kSetNotSupported},
    {7, nullptr, kGetNotSupported, kSetNotSupported},
    {CUSTOM_SHARPNESS, "sharpness", kGetValue, kSetAtOnce, kRowSharpness},
    {CUSTOM_HUE, "hue", kGetValue, kSetAtOnce, kRowHue},
    {CUSTOM_GAIN, "gain", kGetValue, kSetNotSupported},
    {CUSTOM_EXPOSURE_TIME, "exposure-time", kGetValue, kSetNotSupported},
    {CUSTOM_FLICKER_STATE, "flicker-state", kGetValue, kSetAtOnce, kRowFlickerState},
    {CUSTOM_FLICKER_FREQ, "flicker-freq", kGetValue, kSetAtOnce, kRowFlickerFrequency},
    {CUSTOM_CONTRAST, "contrast", kGetValue, kSetAtOnce, kRowContrast},
    {CUSTOM_GAMMA, "gamma", kGetValue, kSetAtOnce, kRowGamma},
    {CUSTOM_SKIP_PACKETS, "skip-packets", kGetValue, kSetStoredOnly, kRowMsToSkipPackets},
    {CUSTOM_MAX_PACKET, "max-packet", kGetValue, kSetStoredOnly, kRowMaxPacketSize},
    {CUSTOM_AEAWB_INTERVAL, "aeawb-interval", kGetValue, kSetStoredOnly, kRowAeAwbInterval},
    {CUSTOM_AE_PERIOD, "ae-period", kGetValue, kSetStoredOnly, kRowAePeriod},
    {CUSTOM_AE_PERIOD_FIXED, "ae-period-fixed", kGetValue, kSetStoredOnly, kRowFixedAePeriodState},
    {CUSTOM_AWB_PERIOD, "awb-period", kGetValue, kSetStoredOnly, kRowAwbPeriod},
    {CUSTOM_AWB_PERIOD_FIXED, "awb-period-fixed", kGetValue, kSetStoredOnly,
     kRowFixedAwbPeriodState},
    {CUSTOM_DPC, "dpc", kGetValue, kSetStoredOnly, kRowDpcState},
    {CUSTOM_RESTORE_PICTURE, "restore-picture", kGetNotSupported, kSetCommand},
    {CUSTOM_RESTORE_FLICKER, "restore-flicker", kGetNotSupported, kSetCommand},
    {CUSTOM_RESTORE_TEST, "restore-test", kGetNotSupported, kSetCommand},
    {CUSTOM_SAVE, "save", kGetNotSupported, kSetCommand},
    {CUSTOM_RELOAD, "reload", kGetNotSupported, kSetCommand},
    {29, nullptr, kGetNotSupported, kSetNotSupported},
    {30, nullptr, kGetNotSupported, kSetNotSupported},
    {CUSTOM_TIMER_TRIGGER, "timer-trigger", kGetUndeclared, kSetRegistryValue},
}};

inline constexpr std::array<PropertyEntry, 2> kCameraControlProperties = {{
    {kCameraControlAutoExposure, "ae", kGetValue, kSetAtOnce, kRowAutoExposureState},
    {kCameraControlAutoWhiteBalance, "awb", kGetValue, kSetAtOnce, kRowAutoWhiteBalanceState},
}};

// Ids 0 to 12, get only; 7 to 9 answer zeros.
inline constexpr std::array<PropertyEntry, 13> kDiagnosticsProperties = {{
    {kDiagCounters, "counters", kGetValue, kSetUndeclared},
    {kDiagPacketError, "packet-error", kGetValue, kSetUndeclared},
    {kDiagFrameError, "frame-error", kGetValue, kSetUndeclared},
    {kDiagStatusWords, "status", kGetValue, kSetUndeclared},
    {kDiagBuildTime, "build-time", kGetValue, kSetUndeclared},
    {kDiagFirmwareState, "exposure", kGetValue, kSetUndeclared},
    {kDiagWhiteBalanceGains, "colour-gains", kGetValue, kSetUndeclared},
    {7, nullptr, kGetValue, kSetUndeclared},
    {8, nullptr, kGetValue, kSetUndeclared},
    {9, nullptr, kGetValue, kSetUndeclared},
    {kDiagCameraValues, "firmware", kGetValue, kSetUndeclared},
    {kDiagPolicyState, "bandwidth-policy", kGetValue, kSetUndeclared},
    {kDiagWatchdogError, "watchdog-error", kGetValue, kSetUndeclared},
}};

inline constexpr uint32_t kCustomPropertyCount = kCustomProperties.size();  // ids 0..31
inline constexpr uint32_t kDiagnosticsIdCount = kDiagnosticsProperties.size();

enum class PropertySetKind : uint8_t { kProcAmp, kCustom, kCameraControl, kDiagnostics };

struct PropertySetEntry {
  PropertySetKind kind;
  const char* name;  // how tools name it
  PropertySetGuid guid;
  uint32_t dataSize;
  std::span<const PropertyEntry> properties;
};

inline constexpr std::array<PropertySetEntry, 4> kPropertySets = {{
    {PropertySetKind::kProcAmp, "procamp", kPropSetVideoProcAmp, kProcAmpDataSize,
     kProcAmpProperties},
    {PropertySetKind::kCustom, "custom", kPropSetZkamXCustom, kCustomDataSize, kCustomProperties},
    {PropertySetKind::kCameraControl, "control", kPropSetCameraControl, kCameraControlDataSize,
     kCameraControlProperties},
    {PropertySetKind::kDiagnostics, "diagnostics", kPropSetDiagnostics, kDiagnosticsDataSize,
     kDiagnosticsProperties},
}};

// The set of a kind.
constexpr const PropertySetEntry& PropertySetOf(PropertySetKind kind) {
  for (const PropertySetEntry& set : kPropertySets) {
    if (set.kind == kind) return set;
  }
  return kPropertySets.front();  // every kind has a set
}

// The position of the id in its set's table; nullopt when the set has no such id.
constexpr std::optional<size_t> FindProperty(std::span<const PropertyEntry> set, uint32_t id) {
  for (size_t i = 0; i < set.size(); ++i) {
    if (set[i].id == id) return i;
  }
  return std::nullopt;
}

// Whether no two properties of the set share an id or a name.
constexpr bool IdsAndNamesUnique(std::span<const PropertyEntry> set) {
  for (size_t i = 0; i < set.size(); ++i) {
    for (size_t j = i + 1; j < set.size(); ++j) {
      if (set[i].id == set[j].id) return false;
      if (set[i].name != nullptr && set[j].name != nullptr &&
          std::string_view(set[i].name) == std::string_view(set[j].name)) {
        return false;
      }
    }
  }
  return true;
}
static_assert(IdsAndNamesUnique(kProcAmpProperties) && IdsAndNamesUnique(kCustomProperties) &&
              IdsAndNamesUnique(kCameraControlProperties) &&
              IdsAndNamesUnique(kDiagnosticsProperties));

// Every set's data size is its buffer layout's, so a buffer the driver has
// checked against the table always holds the fields the codec reads.
constexpr bool DataSizesMatchLayouts() {
  for (const PropertySetEntry& set : kPropertySets) {
    const std::optional<PropertyLayout> layout = LayoutOf(set.guid);
    if (!layout || DataSizeOf(*layout) != set.dataSize) return false;
  }
  return true;
}
static_assert(DataSizesMatchLayouts());

// Whether the class driver lets a get or a set of the property through.
constexpr bool Declared(const PropertyEntry& entry, bool isSet) {
  return isSet ? entry.set != kSetUndeclared : entry.get != kGetUndeclared;
}

// Whether a set's table of operations (records with `id`, `get` and `set`,
// each an optional function) has the table's ids in the table's order, a get
// operation exactly where a get answers a value from somewhere else than the
// row, and a set operation exactly where a set runs one. Also that exactly
// the sets that keep a value name a row.
template <typename Operations, size_t N>
constexpr bool OperationsMatch(std::span<const PropertyEntry> table,
                               const std::array<Operations, N>& operations) {
  if (table.size() != N) return false;
  for (size_t i = 0; i < N; ++i) {
    const PropertyEntry& entry = table[i];
    const bool storedOnly = entry.set == kSetStoredOnly;
    const bool getsFromOperation = entry.get == kGetValue && !storedOnly;
    const bool setsByOperation =
        entry.set == kSetAtOnce || entry.set == kSetCommand || entry.set == kSetRegistryValue;
    if (operations[i].id != entry.id || operations[i].get.has_value() != getsFromOperation ||
        operations[i].set.has_value() != setsByOperation ||
        entry.row.has_value() != (entry.set == kSetAtOnce || storedOnly)) {
      return false;
    }
  }
  return true;
}

}  // namespace zkm37::capture
