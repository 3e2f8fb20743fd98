// The settings table and the registry names other programs read, each held
// against a copy written out here: a changed name, range or default fails.
#include "capture/settings_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "capture/worker_thread.h"

namespace zkm37::capture {
namespace {

struct Row {
  const char* name;
  int32_t minimum;
  int32_t maximum;
  int32_t defaultValue;
};

// The thirty rows in their order.
constexpr Row kExpected[] = {
    {"Auto Exposure State", 0, 1, 1},
    {"Auto White Balance State", 0, 1, 1},
    {"Exposure Target", 0, 255, 118},
    {"White Balance Target", 0, 20, 10},
    {"Saturation", 0, 63, 32},
    {"Sharpness", 0, 40, 14},
    {"Hue", 0, 359, 179},
    {"Contrast", 0, 3000, 0},
    {"Gamma", 0, 9, 1},
    {"Fluo Flicker Comp State", 0, 1, 0},
    {"Fluo Flicker Comp Freq", 0, 1, 0},
    {"Ms to Skip Pkts", 33, 500, 125},
    {"Max Pkt Size Allowed", 128, 1024, 1024},
    {"AEAWB Interval", 32, 512, 128},
    {"AE Period", 2, 16, 6},
    {"Fixed AE Period State", 0, 1, 1},
    {"AWB Period", 1, 4, 1},
    {"Fixed AWB Period State", 0, 1, 1},
    {"F E R Probation Length", 8192, 3145728, 1048576},
    {"Compression State", 0, 1, 1},
    {"DPC State", 0, 1, 1},
    {"AE Table Index", 1, 94, 69},
    {"White Balance Red Gain", 0, 255, 72},
    {"White Balance Blue Gain", 0, 255, 99},
    {"Exposure Time", 0, 1024, 791},
    {"Gain", 0, 1024, 577},
    {"FW Min Agc", 250, 800, 550},
    {"FW Adj Agc", 0, 20, 6},
    {"FW Aeawb Switch", 0, 1024, 4},
    {"FW Max Agc", 250, 800, 625},
};

TEST(SettingsTableTest, RowsKeepTheirNamesRangesAndDefaults) {
  ASSERT_EQ(kSettingCount, std::size(kExpected));
  const SettingsBlock builtIn = BuiltInSettings();
  for (size_t row = 0; row < kSettingCount; ++row) {
    const Row& want = kExpected[row];
    const SettingInfo& info = kSettingsTable[row];
    EXPECT_EQ(std::string(info.name), want.name) << row;
    EXPECT_EQ(info.minimum, want.minimum) << want.name;
    EXPECT_EQ(info.maximum, want.maximum) << want.name;
    EXPECT_EQ(info.defaultValue, want.defaultValue) << want.name;
    EXPECT_EQ(builtIn[row], static_cast<uint32_t>(want.defaultValue)) << want.name;
    // The range is inclusive at both ends.
    EXPECT_TRUE(SettingInRange(row, static_cast<uint32_t>(want.minimum))) << want.name;
    EXPECT_TRUE(SettingInRange(row, static_cast<uint32_t>(want.maximum))) << want.name;
    EXPECT_FALSE(SettingInRange(row, static_cast<uint32_t>(want.maximum) + 1)) << want.name;
    if (want.minimum > 0) {
      EXPECT_FALSE(SettingInRange(row, static_cast<uint32_t>(want.minimum) - 1)) << want.name;
    }
  }
  EXPECT_FALSE(SettingInRange(kSettingCount, 0));
}

// Only the probation length is tested unsigned: a negative number is out of
// range for it as for every other row, but 0x80000000 is above its maximum
// only when read unsigned.
TEST(SettingsTableTest, OnlyTheProbationLengthIsTestedUnsigned) {
  for (size_t row = 0; row < kSettingCount; ++row) {
    EXPECT_EQ(kSettingsTable[row].unsignedRange, row == kRowFerProbationLength) << row;
    EXPECT_FALSE(SettingInRange(row, 0xFFFFFFFFu)) << row;
  }
}

TEST(SettingsTableTest, RegistryNamesStayAsOtherProgramsReadThem) {
  const struct {
    const char* actual;
    const char* expected;
  } names[] = {
      {kProductKey, "\\Registry\\MACHINE\\SOFTWARE\\Halvex\\ZKM37"},
      {kSettingsKey, "\\Registry\\MACHINE\\SOFTWARE\\Halvex\\ZKM37\\Settings"},
      {kDefaultsKey, "\\Registry\\MACHINE\\SOFTWARE\\Halvex\\ZKM37\\Defaults"},
      {kPvidKey, "\\Registry\\MACHINE\\SOFTWARE\\Halvex\\Pvid"},
      {kSafeguardMemorySizeValue, "Safeguard Memory Size"},
      {kBackOffBwAllocValue, "Back off BW Alloc"},
      {kTimerTriggerValue, "TimerTrigger"},
      {kCurrentMsClockValue, "Current MS clock"},
      {kRestartCountValue, "Restart Count"},
      {kPvidDeviceValue, "PVIDDevice"},
      {kStillEventsValue, "StillEvtSupported"},
  };
  for (const auto& n : names) EXPECT_EQ(std::string(n.actual), n.expected);
  EXPECT_EQ(kDefaultSafeguardMemorySize, 0x80000u);
  EXPECT_EQ(kDefaultBackOffBwAlloc, 1u);
}

}  // namespace
}  // namespace zkm37::capture
