// The settings store on a real registry database in a temporary file.
#include "capture/settings_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "capture/picture_controls.h"
#include "capture/testing/test_driver.h"

namespace zkm37::capture {
namespace {

using testing::Out;
using testing::Reg;
using testing::VendorCall;

class SettingsStoreTest : public ::testing::Test, protected testing::RecordingDevice {
 protected:
  // Writes straight to the registry, past the range test of WriteSetting, so a test can plant
  // values the store would refuse. A failed ASSERT_EQ leaves only this helper; the calling test
  // runs on.
  void Store(const char* key, const char* name, uint32_t value) {
    ASSERT_EQ(reg().WriteDword(key, name, value), registry::RegResult::kOk);
  }
  registry::Registry& reg() { return registry.get(); }
};

TEST_F(SettingsStoreTest, NothingStoredGivesTheBuiltInDefaults) {
  ctx.settings.fill(12345);
  ctx.frames.packetClock.set(77);
  LoadSettings(ctx);
  // Every row at its built-in default, written out (row 18 is the probation
  // length, also kept in its own field).
  EXPECT_EQ(ctx.settings,
            (SettingsBlock{1, 1, 118,     10, 32, 14, 179, 0,  1,   0,   0,   125, 1024, 128, 6, 1,
                           1, 1, 1048576, 1,  1,  69, 72,  99, 791, 577, 550, 6,   4,    625}));
  EXPECT_EQ(ctx.settings[kRowMaxPacketSize], 1024u);
  EXPECT_EQ(ctx.settings[kRowMsToSkipPackets], 125u);
  EXPECT_EQ(ctx.frames.packetClock.get(), 0u);
  EXPECT_EQ(ctx.frames.ferProbationLength, 1048576u);
  // Working values and firmware shadows follow the block.
  EXPECT_TRUE(ctx.picture.aeOn);
  EXPECT_TRUE(ctx.picture.awbOn);
  EXPECT_EQ(ctx.picture.exposureTarget, 118);
  EXPECT_EQ(ctx.picture.hue, 179);
  EXPECT_EQ(ctx.picture.hueCode, 718);
  EXPECT_EQ(ctx.picture.gamma, 1);
  EXPECT_EQ(ctx.firmware.slot,
            (std::array<uint16_t, kFirmwareSlotCount>{4, 791, 577, 0, 72, 99, 6, 0, 550, 625}));
  EXPECT_TRUE(camera.calls.empty());  // loading sends nothing
}

TEST_F(SettingsStoreTest, ReadFallsBackFromSettingsToDefaultsToBuiltIn) {
  // A nullopt in the settings or defaults column means that nothing is stored under that key.
  // Contrast 0xFFFFFFFF reads as -1, below its minimum of 0, while the probation row reads the
  // same bits as 4294967295, above its maximum. 8191 and 8192 lie on either side of the probation
  // minimum.
  const struct {
    const char* name;
    size_t row;
    std::optional<uint32_t> settings, defaults;
    uint32_t read;
  } cases[] = {
      {"in range", kRowHue, 50, 200, 50},
      {"out of range, defaults", kRowHue, 400, 200, 200},
      {"out of range, no defaults", kRowHue, 400, std::nullopt, 179},
      {"both out of range", kRowHue, 400, 500, 179},
      {"absent, defaults", kRowSaturation, std::nullopt, 20, 20},
      {"negative", kRowContrast, 0xFFFFFFFF, std::nullopt, 0},
      {"probation all bits", kRowFerProbationLength, 0xFFFFFFFF, std::nullopt, 1048576},
      {"probation too short", kRowFerProbationLength, 8191, 3145728, 3145728},
      {"probation shortest", kRowFerProbationLength, 8192, std::nullopt, 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* name = kSettingsTable[c.row].name;
    // Several cases share the hue and probation rows, so both keys are cleared, or a value from an
    // earlier case would answer for one that stores nothing.
    reg().DeleteValue(kSettingsKey, name);
    reg().DeleteValue(kDefaultsKey, name);
    if (c.settings) Store(kSettingsKey, name, *c.settings);
    if (c.defaults) Store(kDefaultsKey, name, *c.defaults);
    EXPECT_EQ(ReadSetting(reg(), SettingsKey::kSettings, c.row), c.read);
  }
  // A value that is not a number falls back too.
  ASSERT_EQ(reg().WriteString(kSettingsKey, "Gamma", "3"), registry::RegResult::kOk);
  EXPECT_EQ(ReadSetting(reg(), SettingsKey::kSettings, kRowGamma), 1u);
  // Reading "Defaults" falls back only to the built-in default.
  Store(kSettingsKey, "Sharpness", 20);
  Store(kDefaultsKey, "Sharpness", 41);
  // 41 is one over the sharpness maximum of 40. The valid 20 under "Settings" must not be used, so
  // the answer is the built-in 14.
  EXPECT_EQ(ReadSetting(reg(), SettingsKey::kDefaults, kRowSharpness), 14u);
}

TEST_F(SettingsStoreTest, WriteRefusesOutOfRangeValuesAndKeepsTheStoredOne) {
  Store(kSettingsKey, "Gamma", 3);
  // 10 is one above the gamma maximum; 9, tried below, is the maximum itself and must be accepted.
  EXPECT_EQ(WriteSetting(reg(), SettingsKey::kSettings, kRowGamma, 10), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(registry.Stored(kSettingsKey, "Gamma"), 3u);
  EXPECT_EQ(WriteSetting(reg(), SettingsKey::kSettings, kRowGamma, 9), STATUS_SUCCESS);
  EXPECT_EQ(registry.Stored(kSettingsKey, "Gamma"), 9u);
  EXPECT_EQ(WriteSetting(reg(), SettingsKey::kSettings, kRowFerProbationLength, 0xFFFFFFFF),
            STATUS_INVALID_PARAMETER);
  // The upper bound is inclusive for the unsigned row too.
  EXPECT_EQ(WriteSetting(reg(), SettingsKey::kSettings, kRowFerProbationLength, 3145728),
            STATUS_SUCCESS);
}

TEST_F(SettingsStoreTest, SaveWritesRowsInRangeShadowsAndTheClock) {
  // These two in-range values are stored first so that a skipped row can be told from an
  // overwritten one: after the save they must still read 1 and 512.
  Store(kSettingsKey, "Fluo Flicker Comp Freq", 1);
  Store(kSettingsKey, "Max Pkt Size Allowed", 512);
  LoadSettings(ctx);
  // Values stored without a range test by property requests.
  ctx.settings[kRowFlickerFrequency] = 2;
  ctx.settings[kRowMaxPacketSize] = 4000;
  ctx.settings[kRowSaturation] = 40;
  ctx.firmware.slot[4] = 77;    // the firmware's learned red gain
  ctx.firmware.slot[1] = 1000;  // exposure time
  ctx.frames.packetClock.set(123456);

  // Skipped rows do not count as failures, so the save still succeeds.
  EXPECT_EQ(SaveSettings(ctx), STATUS_SUCCESS);
  EXPECT_EQ(registry.Stored(kSettingsKey, "Fluo Flicker Comp Freq"), 1u);  // skipped
  EXPECT_EQ(registry.Stored(kSettingsKey, "Max Pkt Size Allowed"), 512u);  // skipped
  EXPECT_EQ(registry.Stored(kSettingsKey, "Saturation"), 40u);
  EXPECT_EQ(registry.Stored(kSettingsKey, "White Balance Red Gain"), 77u);
  EXPECT_EQ(registry.Stored(kSettingsKey, "Exposure Time"), 1000u);
  EXPECT_EQ(registry.Stored(kSettingsKey, "F E R Probation Length"), 1048576u);
  EXPECT_EQ(registry.Stored(kProductKey, "Current MS clock"), 123456u);
  // Every other row is there, and "Defaults" is never written.
  for (size_t row = 0; row < kSettingCount; ++row) {
    // The two skipped rows pass this check only because they were stored before the load.
    EXPECT_TRUE(registry.Stored(kSettingsKey, kSettingsTable[row].name).has_value()) << row;
    EXPECT_FALSE(registry.Stored(kDefaultsKey, kSettingsTable[row].name).has_value()) << row;
  }
  // The next load sees what was saved.
  ctx.settings = BuiltInSettings();
  // The block was just reset to the built-in defaults, so the values checked below can only come
  // from the registry.
  LoadSettings(ctx);
  EXPECT_EQ(ctx.frames.packetClock.get(), 123456u);
  EXPECT_EQ(ctx.picture.saturation, 40);
  EXPECT_EQ(ctx.firmware.slot[4], 77);
  // The stored 1 comes back, not the 2 that the save skipped.
  EXPECT_EQ(ctx.picture.flickerFrequency, 1);
}

// A registry that refuses writes of one value name.
class RefusingRegistry final : public registry::Registry {
 public:
  // Keeps a reference to the inner registry, which must outlive this object, but owns its copy of
  // the refused name.
  RefusingRegistry(registry::Registry& inner, std::string refused)
      : inner_(inner), refused_(std::move(refused)) {}
  registry::RegResult QueryDword(std::string_view k, std::string_view v, uint32_t& out) override {
    return inner_.QueryDword(k, v, out);
  }
  registry::RegResult WriteDword(std::string_view k, std::string_view v, uint32_t x) override {
    // The name is matched under every key. kIoError turns into STATUS_UNSUCCESSFUL, which
    // SaveSettings counts as a failure, unlike the STATUS_INVALID_PARAMETER of a skipped row.
    return v == refused_ ? registry::RegResult::kIoError : inner_.WriteDword(k, v, x);
  }
  registry::RegResult WriteString(std::string_view k, std::string_view v,
                                  std::string_view t) override {
    return inner_.WriteString(k, v, t);
  }
  registry::RegResult WriteBinary(std::string_view k, std::string_view v,
                                  const std::vector<uint8_t>& d) override {
    return inner_.WriteBinary(k, v, d);
  }
  registry::RegResult DeleteValue(std::string_view k, std::string_view v) override {
    return inner_.DeleteValue(k, v);
  }
  registry::RegResult DeleteKey(std::string_view k) override { return inner_.DeleteKey(k); }
  registry::RegResult ListKey(std::string_view k, std::vector<std::string>& s,
                              std::vector<registry::Value>& v) override {
    return inner_.ListKey(k, s, v);
  }

 private:
  registry::Registry& inner_;
  std::string refused_;
};

// A row the registry refuses makes the save fail; the rows after it are
// written all the same.
TEST_F(SettingsStoreTest, ARefusedRowFailsTheSaveAndTheOthersAreStillWritten) {
  // The second context shares the fixture's clock, decoder and camera but writes through the
  // refusing wrapper. What gets past it lands in the fixture's registry, where the checks below
  // look.
  RefusingRegistry refusing(reg(), "Saturation");
  DriverContext refusingDriver{clock, refusing, decoder};
  DeviceContext refused{refusingDriver, camera};
  LoadSettings(refused);
  refused.settings[kRowSaturation] = 40;
  // Contrast is saved after saturation, so finding its 3 stored shows that the loop went on past
  // the refusal.
  refused.settings[kRowContrast] = 3;
  refused.frames.packetClock.set(99);
  EXPECT_FALSE(NT_SUCCESS(SaveSettings(refused)));
  EXPECT_FALSE(registry.Stored(kSettingsKey, "Saturation").has_value());
  EXPECT_EQ(registry.Stored(kSettingsKey, "Contrast"), 3u);
  // The clock is written after the loop, even when a row has failed.
  EXPECT_EQ(registry.Stored(kProductKey, "Current MS clock"), 99u);
}

TEST_F(SettingsStoreTest, RestartCountIsIncrementedOnlyWhenItExists) {
  // Repeated because a first call that wrongly created the count would let the next one succeed.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(IncrementRestartCount(reg()));
  EXPECT_FALSE(ReadProductValue(reg(), kRestartCountValue).has_value());
  Store(kProductKey, "Restart Count", 4);
  EXPECT_TRUE(IncrementRestartCount(reg()));
  EXPECT_EQ(ReadProductValue(reg(), kRestartCountValue), 5u);
}

TEST_F(SettingsStoreTest, RestoreDefaultsReadDefaultsAndSendThem) {
  Store(kDefaultsKey, "Auto Exposure State", 0);
  Store(kDefaultsKey, "Auto White Balance State", 0);
  Store(kDefaultsKey, "Exposure Target", 100);
  Store(kDefaultsKey, "White Balance Target", 12);
  Store(kDefaultsKey, "Saturation", 50);
  Store(kDefaultsKey, "Sharpness", 400);  // out of range: built-in 14
  Store(kDefaultsKey, "Hue", 90);
  Store(kDefaultsKey, "Fluo Flicker Comp State", 1);
  Store(kDefaultsKey, "Fluo Flicker Comp Freq", 1);
  Store(kDefaultsKey, "Contrast", 200);
  Store(kDefaultsKey, "Gamma", 4);
  Store(kDefaultsKey, "Ms to Skip Pkts", 40);
  Store(kSettingsKey, "Saturation", 10);  // current values are not consulted
  // Saturation loads as 10 from "Settings", so the 50 expected after the restore can only come
  // from "Defaults".
  LoadSettings(ctx);
  ctx.firmware.slot[4] = 72;
  ctx.firmware.slot[5] = 99;

  EXPECT_EQ(RestorePictureDefaults(ctx), STATUS_SUCCESS);
  EXPECT_EQ(ctx.settings[kRowSaturation], 50u);
  EXPECT_EQ(ctx.settings[kRowSharpness], 14u);
  EXPECT_EQ(ctx.settings[kRowHue], 90u);
  EXPECT_FALSE(ctx.picture.aeOn);
  EXPECT_FALSE(ctx.picture.awbOn);
  EXPECT_EQ(ctx.picture.whiteBalanceTarget, 12);
  // Hue 90 (code 540) reaches the camera inside the manual white balance step;
  // the last two requests are saturation and sharpness.
  const auto& calls = camera.calls;
  // Only the low byte of the hue code is looked for here: 540 % 256 is 28.
  EXPECT_NE(std::find(calls.begin(), calls.end(), Reg(0x21AD, 540 % 256)), calls.end());
  // The exposure target is sent as an offset from 128, so 100 goes out as -28.
  EXPECT_NE(std::find(calls.begin(), calls.end(), Reg(0x21A7, 100 - 128)), calls.end());
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], Reg(0x21AE, 50));
  EXPECT_EQ(calls.back(), Reg(0x21A3, 14));

  camera.calls.clear();
  EXPECT_EQ(RestoreFlickerDefaults(ctx), STATUS_SUCCESS);
  EXPECT_EQ(camera.calls, std::vector<VendorCall>{Out(0xB0, 1, 0)});
  // From here on each transfer fails, and the flicker restore must hand that status back. The hook
  // stays set for the test restore below.
  camera.fail = [](const VendorCall&) { return STATUS_IO_DEVICE_ERROR; };
  EXPECT_EQ(RestoreFlickerDefaults(ctx), STATUS_IO_DEVICE_ERROR);

  camera.calls.clear();
  // The contrast transfer fails too, but its status is dropped; the result is that of the gamma
  // step, which sends nothing and succeeds.
  EXPECT_EQ(RestoreTestDefaults(ctx), STATUS_SUCCESS);  // gamma's: no transfer
  // Contrast 200 goes out as 232, and the failed request is still recorded.
  EXPECT_EQ(camera.calls, std::vector<VendorCall>{Reg(0x21A8, 232)});
  EXPECT_EQ(ctx.settings[kRowMsToSkipPackets], 40u);
  EXPECT_EQ(ctx.settings[kRowSaturation], 50u);  // not one of its rows
  // Gamma ends up in the decoder settings instead of in a camera request.
  EXPECT_EQ(ctx.decoderSettings.gammaIndex, 4);
}

}  // namespace
}  // namespace zkm37::capture
