// The driver's settings: thirty numbered rows, each a registry value name, an
// inclusive range and a built-in default, and the registry keys they live in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zkm37::capture {

// The product key and its subkeys (absolute registry paths).
inline constexpr const char* kProductKey = "\\Registry\\MACHINE\\SOFTWARE\\Halvex\\ZKM37";
inline constexpr const char* kSettingsKey =
    "\\Registry\\MACHINE\\SOFTWARE\\Halvex\\ZKM37\\Settings";
inline constexpr const char* kDefaultsKey =
    "\\Registry\\MACHINE\\SOFTWARE\\Halvex\\ZKM37\\Defaults";
inline constexpr const char* kPvidKey = "\\Registry\\MACHINE\\SOFTWARE\\Halvex\\Pvid";

// Driver-wide values under the product key.
inline constexpr const char* kSafeguardMemorySizeValue = "Safeguard Memory Size";
inline constexpr const char* kBackOffBwAllocValue = "Back off BW Alloc";
inline constexpr const char* kTimerTriggerValue = "TimerTrigger";
inline constexpr const char* kCurrentMsClockValue = "Current MS clock";
inline constexpr const char* kRestartCountValue = "Restart Count";
inline constexpr uint32_t kDefaultSafeguardMemorySize = 0x80000;
inline constexpr uint32_t kDefaultBackOffBwAlloc = 1;

// Settings rows, in table order.
enum SettingRow : uint8_t {
  kRowAutoExposureState = 0,
  kRowAutoWhiteBalanceState = 1,
  kRowExposureTarget = 2,
  kRowWhiteBalanceTarget = 3,
  kRowSaturation = 4,
  kRowSharpness = 5,
  kRowHue = 6,
  kRowContrast = 7,
  kRowGamma = 8,
  kRowFlickerState = 9,
  kRowFlickerFrequency = 10,
  kRowMsToSkipPackets = 11,
  kRowMaxPacketSize = 12,
  kRowAeAwbInterval = 13,
  kRowAePeriod = 14,
  kRowFixedAePeriodState = 15,
  kRowAwbPeriod = 16,
  kRowFixedAwbPeriodState = 17,
  kRowFerProbationLength = 18,
  kRowCompressionState = 19,
  kRowDpcState = 20,
  kRowAeTableIndex = 21,
  kRowRedGain = 22,
  kRowBlueGain = 23,
  kRowExposureTime = 24,
  kRowGain = 25,
  kRowFwMinAgc = 26,
  kRowFwAdjAgc = 27,
  kRowFwAeawbSwitch = 28,
  kRowFwMaxAgc = 29,
};

inline constexpr size_t kSettingCount = 30;

struct SettingInfo {
  const char* name;  // the registry value name
  int32_t minimum;
  int32_t maximum;
  int32_t defaultValue;
  bool unsignedRange;  // the range test reads the value as unsigned
};

extern const std::array<SettingInfo, kSettingCount> kSettingsTable;

// The thirty values of a camera, one 32-bit slot a row.
using SettingsBlock = std::array<uint32_t, kSettingCount>;

// Every row at its built-in default.
SettingsBlock BuiltInSettings();

// The inclusive range test of a row: signed, except for rows marked unsigned.
bool SettingInRange(size_t row, uint32_t value);

}  // namespace zkm37::capture
