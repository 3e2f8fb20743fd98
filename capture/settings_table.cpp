/*
 * Holds the fixed table that gives each setting its registry name, range and default, and the two
 * functions that read it. Loads, writes and the built-in block all index it by row number, so its
 * order must match SettingRow.
 */
#include "capture/settings_table.h"

namespace zkm37::capture {

// Columns are name, minimum, maximum, default and the unsigned flag, set only for the probation
// length. Each default must lie within its own range, because ReadSetting returns it without a
// test.
const std::array<SettingInfo, kSettingCount> kSettingsTable = {{
    {"Auto Exposure State", 0, 1, 1, false},
    {"Auto White Balance State", 0, 1, 1, false},
    {"Exposure Target", 0, 255, 118, false},
    {"White Balance Target", 0, 20, 10, false},
    {"Saturation", 0, 63, 32, false},
    {"Sharpness", 0, 40, 14, false},
    {"Hue", 0, 359, 179, false},
    {"Contrast", 0, 3000, 0, false},
    {"Gamma", 0, 9, 1, false},
    {"Fluo Flicker Comp State", 0, 1, 0, false},
    {"Fluo Flicker Comp Freq", 0, 1, 0, false},
    {"Ms to Skip Pkts", 33, 500, 125, false},
    {"Max Pkt Size Allowed", 128, 1024, 1024, false},
    {"AEAWB Interval", 32, 512, 128, false},
    {"AE Period", 2, 16, 6, false},
    {"Fixed AE Period State", 0, 1, 1, false},
    {"AWB Period", 1, 4, 1, false},
    {"Fixed AWB Period State", 0, 1, 1, false},
    {"F E R Probation Length", 8192, 3145728, 1048576, true},
    {"Compression State", 0, 1, 1, false},
    {"DPC State", 0, 1, 1, false},
    {"AE Table Index", 1, 94, 69, false},
    {"White Balance Red Gain", 0, 255, 72, false},
    {"White Balance Blue Gain", 0, 255, 99, false},
    {"Exposure Time", 0, 1024, 791, false},
    {"Gain", 0, 1024, 577, false},
    {"FW Min Agc", 250, 800, 550, false},
    {"FW Adj Agc", 0, 20, 6, false},
    {"FW Aeawb Switch", 0, 1024, 4, false},
    {"FW Max Agc", 250, 800, 625, false},
}};

SettingsBlock BuiltInSettings() {
  SettingsBlock block{};
  for (size_t row = 0; row < kSettingCount; ++row) {
    block[row] = static_cast<uint32_t>(kSettingsTable[row].defaultValue);
  }
  return block;
}

bool SettingInRange(size_t row, uint32_t value) {
  // Callers rely on this to refuse a row past the end before they index the table.
  if (row >= kSettingCount) return false;
  const SettingInfo& info = kSettingsTable[row];
  if (info.unsignedRange) {
    return value >= static_cast<uint32_t>(info.minimum) &&
           value <= static_cast<uint32_t>(info.maximum);
  }
  // 0xFFFFFFFF becomes -1 here and falls below a minimum of 0.
  const auto signedValue = static_cast<int32_t>(value);
  return signedValue >= info.minimum && signedValue <= info.maximum;
}

}  // namespace zkm37::capture
