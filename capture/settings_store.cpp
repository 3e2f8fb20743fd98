/*
 * Moves camera settings between the registry, the block in ctx.settings and the working state used
 * by the picture and firmware code. A load fills the block row by row and then spreads it through
 * ApplySettings; a save first pulls the firmware slots back into the block and then writes it out.
 * The restore and reload requests change the block first, because the send functions take their
 * values from it. An out-of-range value becomes STATUS_INVALID_PARAMETER, which a save treats as a
 * skipped row.
 */
#include "capture/settings_store.h"

#include <array>
#include <initializer_list>

#include "capture/exposure_control.h"
#include "capture/firmware_bank.h"
#include "capture/picture_controls.h"

namespace zkm37::capture {

namespace {

NTSTATUS ToStatus(registry::RegResult result) {
  switch (result) {
    case registry::RegResult::kOk:
      return STATUS_SUCCESS;
    case registry::RegResult::kNotFound:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    case registry::RegResult::kBadPath:
      return STATUS_INVALID_PARAMETER;
    case registry::RegResult::kWrongType:
    case registry::RegResult::kIoError:
      break;
  }
  return STATUS_UNSUCCESSFUL;
}

// Absent, mistyped and out-of-range values look the same to the caller: nullopt. The row indexes
// the table before the range test, so it must be below kSettingCount, which ReadSetting checks
// first.
std::optional<uint32_t> QueryInRange(registry::Registry& registry, SettingsKey key, size_t row) {
  uint32_t value = 0;
  if (registry.QueryDword(SettingsKeyPath(key), kSettingsTable[row].name, value) !=
      registry::RegResult::kOk) {
    return std::nullopt;
  }
  if (!SettingInRange(row, value)) return std::nullopt;
  return value;
}

// Rows 0..29 in the order the save writes them, the FER probation length last.
constexpr std::array<uint8_t, kSettingCount> kSaveOrder = {
    1,  0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
    15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, kRowFerProbationLength};

// Rows not named keep their value in the block. Each named row gets an in-range number, since a
// bad value under "Defaults" gives way to the built-in default.
void ReadDefaults(DeviceContext& ctx, std::initializer_list<SettingRow> rows) {
  for (SettingRow row : rows) {
    ctx.settings[row] = ReadSetting(ctx.driver->registry, SettingsKey::kDefaults, row);
  }
}

int32_t Row(const DeviceContext& ctx, SettingRow row) {
  return static_cast<int32_t>(ctx.settings[row]);
}

}  // namespace

const char* SettingsKeyPath(SettingsKey key) {
  return key == SettingsKey::kSettings ? kSettingsKey : kDefaultsKey;
}

uint32_t ReadSetting(registry::Registry& registry, SettingsKey key, size_t row) {
  if (row >= kSettingCount) return 0;
  if (std::optional<uint32_t> value = QueryInRange(registry, key, row)) return *value;
  // A hue stored as 400 is over its maximum of 359, so a 200 under "Defaults" is taken, or the
  // built-in 179 without one. A read of "Defaults" itself skips this step, having tried that key
  // already.
  if (key == SettingsKey::kSettings) {
    if (std::optional<uint32_t> value = QueryInRange(registry, SettingsKey::kDefaults, row)) {
      return *value;
    }
  }
  return static_cast<uint32_t>(kSettingsTable[row].defaultValue);
}

NTSTATUS WriteSetting(registry::Registry& registry, SettingsKey key, size_t row, uint32_t value) {
  // This also refuses a row past the table, so the index on the next line stays within it.
  if (!SettingInRange(row, value)) return STATUS_INVALID_PARAMETER;
  return ToStatus(registry.WriteDword(SettingsKeyPath(key), kSettingsTable[row].name, value));
}

std::optional<uint32_t> ReadProductValue(registry::Registry& registry, const char* name) {
  uint32_t value = 0;
  if (registry.QueryDword(kProductKey, name, value) != registry::RegResult::kOk) {
    return std::nullopt;
  }
  return value;
}

NTSTATUS WriteProductValue(registry::Registry& registry, const char* name, uint32_t value) {
  return ToStatus(registry.WriteDword(kProductKey, name, value));
}

bool IncrementRestartCount(registry::Registry& registry) {
  const std::optional<uint32_t> count = ReadProductValue(registry, kRestartCountValue);
  if (!count) return false;
  // A count of 4 is stored as 5, and 0xFFFFFFFF wraps to 0. A failed write gives false as well.
  return NT_SUCCESS(WriteProductValue(registry, kRestartCountValue, *count + 1));
}

void LoadSettings(DeviceContext& ctx) {
  registry::Registry& registry = ctx.driver->registry;
  ctx.frames.packetClock.set(ReadProductValue(registry, kCurrentMsClockValue).value_or(0));
  for (size_t row = 0; row < kSettingCount; ++row) {
    ctx.settings[row] = ReadSetting(registry, SettingsKey::kSettings, row);
  }
  ApplySettings(ctx);
}

void ApplySettings(DeviceContext& ctx) {
  PictureState& p = ctx.picture;
  p.aeOn = Row(ctx, kRowAutoExposureState) != 0;
  p.awbOn = Row(ctx, kRowAutoWhiteBalanceState) != 0;
  p.exposureTarget = Row(ctx, kRowExposureTarget);
  p.whiteBalanceTarget = Row(ctx, kRowWhiteBalanceTarget);
  p.saturation = Row(ctx, kRowSaturation);
  p.sharpness = Row(ctx, kRowSharpness);
  p.hue = Row(ctx, kRowHue);
  // The code is derived from the hue just set, for example 718 from 179, so it must follow that
  // line.
  p.hueCode = HueCode(p.hue);
  p.contrast = Row(ctx, kRowContrast);
  p.gamma = Row(ctx, kRowGamma);
  p.flickerState = Row(ctx, kRowFlickerState);
  p.flickerFrequency = Row(ctx, kRowFlickerFrequency);
  ctx.frames.ferProbationLength = ctx.settings[kRowFerProbationLength];
  SettingsToFirmwareState(ctx);
}

NTSTATUS SaveSettings(DeviceContext& ctx) {
  registry::Registry& registry = ctx.driver->registry;
  // Must come before the loop, or the rows would be saved with the firmware values they held
  // earlier instead of the current slots.
  FirmwareStateToSettings(ctx);
  // A row out of its range is left as stored (not an error); every other row
  // is written even after one fails, and the first failure is the answer.
  NTSTATUS first = STATUS_SUCCESS;
  for (uint8_t row : kSaveOrder) {
    const NTSTATUS written = WriteSetting(registry, SettingsKey::kSettings, row, ctx.settings[row]);
    if (NT_SUCCESS(first) && !NT_SUCCESS(written) && written != STATUS_INVALID_PARAMETER) {
      first = written;
    }
  }
  // Runs even after a failed row; that row's status still wins over this one.
  const NTSTATUS clock =
      WriteProductValue(registry, kCurrentMsClockValue, ctx.frames.packetClock.get());
  return NT_SUCCESS(first) ? clock : first;
}

NTSTATUS SendPictureSettings(DeviceContext& ctx) {
  // The hue reaches the camera inside the white balance steps.
  ctx.picture.hue = Row(ctx, kRowHue);
  // A failed step does not stop the ones after it; only the sharpness status reaches the caller.
  Ignore(SetAutoExposure(ctx, Row(ctx, kRowAutoExposureState)));
  Ignore(SetAutoWhiteBalance(ctx, Row(ctx, kRowAutoWhiteBalanceState)));
  Ignore(SetExposureTarget(ctx, Row(ctx, kRowExposureTarget)));
  Ignore(SetWhiteBalanceTarget(ctx, Row(ctx, kRowWhiteBalanceTarget)));
  Ignore(SetSaturation(ctx, Row(ctx, kRowSaturation)));
  return SetSharpness(ctx, Row(ctx, kRowSharpness));
}

NTSTATUS SendFlickerSettings(DeviceContext& ctx) {
  // SetFlickerState is passed only the state, so the frequency is put in place first.
  ctx.picture.flickerFrequency = Row(ctx, kRowFlickerFrequency);
  return SetFlickerState(ctx, Row(ctx, kRowFlickerState));
}

NTSTATUS SendTestSettings(DeviceContext& ctx) {
  Ignore(SetContrast(ctx, Row(ctx, kRowContrast)));
  // The compression state cannot be changed on the camera; nothing is offered.
  return SetGamma(ctx, Row(ctx, kRowGamma));
}

NTSTATUS ReloadSettings(DeviceContext& ctx) {
  LoadSettings(ctx);
  Ignore(SendPictureSettings(ctx));
  Ignore(SendFlickerSettings(ctx));
  return SendTestSettings(ctx);
}

NTSTATUS RestorePictureDefaults(DeviceContext& ctx) {
  ReadDefaults(ctx, {kRowSaturation, kRowSharpness, kRowExposureTarget, kRowWhiteBalanceTarget,
                     kRowHue, kRowAutoWhiteBalanceState, kRowAutoExposureState});
  return SendPictureSettings(ctx);
}

NTSTATUS RestoreFlickerDefaults(DeviceContext& ctx) {
  ReadDefaults(ctx, {kRowFlickerFrequency, kRowFlickerState});
  return SendFlickerSettings(ctx);
}

NTSTATUS RestoreTestDefaults(DeviceContext& ctx) {
  // SendTestSettings passes on only contrast and gamma; the other nine rows change in the block
  // alone.
  ReadDefaults(ctx, {kRowContrast, kRowGamma, kRowMsToSkipPackets, kRowMaxPacketSize,
                     kRowAeAwbInterval, kRowAePeriod, kRowFixedAePeriodState, kRowAwbPeriod,
                     kRowFixedAwbPeriodState, kRowCompressionState, kRowDpcState});
  return SendTestSettings(ctx);
}

}  // namespace zkm37::capture
