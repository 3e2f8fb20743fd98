#include "capture/custom_properties.h"

#include <optional>

#include "capture/exposure_control.h"
#include "capture/picture_controls.h"
#include "capture/settings_store.h"

namespace zkm37::capture {

namespace {

// The rows ids 16..23 store into, with no range test.
constexpr SettingRow kStoredOnlyRows[] = {
    kRowMsToSkipPackets,    kRowMaxPacketSize, kRowAeAwbInterval,       kRowAePeriod,
    kRowFixedAePeriodState, kRowAwbPeriod,     kRowFixedAwbPeriodState, kRowDpcState,
};

// Ids 16..23: tuning values the driver only stores.
bool StoredOnly(uint32_t id) {
  return id >= CUSTOM_SKIP_PACKETS && id <= CUSTOM_DPC;
}

int32_t Row(const DeviceContext& ctx, SettingRow row) {
  return static_cast<int32_t>(ctx.settings[row]);
}

// Runs a setting's operation and, when it succeeds, keeps the value in its row.
template <typename Operation>
NTSTATUS SetAndKeep(DeviceContext& ctx, std::optional<SettingRow> row, int32_t value,
                    Operation operation) {
  const NTSTATUS status = operation(ctx, value);
  if (NT_SUCCESS(status) && row) ctx.settings[*row] = static_cast<uint32_t>(value);
  return status;
}

}  // namespace

std::optional<SettingRow> CustomPropertyRow(uint32_t id) {
  if (StoredOnly(id)) return kStoredOnlyRows[id - CUSTOM_SKIP_PACKETS];
  switch (id) {
    case CUSTOM_AE_STATE:
      return kRowAutoExposureState;
    case CUSTOM_AWB_STATE:
      return kRowAutoWhiteBalanceState;
    case CUSTOM_SATURATION:
      return kRowSaturation;
    case CUSTOM_EXPOSURE_TARGET:
      return kRowExposureTarget;
    case CUSTOM_WB_TARGET:
      return kRowWhiteBalanceTarget;
    case CUSTOM_SHARPNESS:
      return kRowSharpness;
    case CUSTOM_HUE:
      return kRowHue;
    case CUSTOM_FLICKER_STATE:
      return kRowFlickerState;
    case CUSTOM_FLICKER_FREQ:
      return kRowFlickerFrequency;
    case CUSTOM_CONTRAST:
      return kRowContrast;
    case CUSTOM_GAMMA:
      return kRowGamma;
    default:
      return std::nullopt;
  }
}

std::optional<SettingRow> CameraControlRow(uint32_t id) {
  switch (id) {
    case kCameraControlAutoExposure:
      return kRowAutoExposureState;
    case kCameraControlAutoWhiteBalance:
      return kRowAutoWhiteBalanceState;
    default:
      return std::nullopt;
  }
}

NTSTATUS GetCustomProperty(const DeviceContext& ctx, uint32_t id, int32_t& value) {
  const PictureState& p = ctx.picture;
  value = 0;
  if (StoredOnly(id)) {
    value = Row(ctx, kStoredOnlyRows[id - CUSTOM_SKIP_PACKETS]);
    return STATUS_SUCCESS;
  }
  switch (id) {
    case CUSTOM_AE_STATE:
      value = p.aeOn ? 1 : 0;
      return STATUS_SUCCESS;
    case CUSTOM_AWB_STATE:
      value = p.awbOn ? 1 : 0;
      return STATUS_SUCCESS;
    case CUSTOM_COMPRESSION:
      value = Row(ctx, kRowCompressionState);
      return STATUS_SUCCESS;
    case CUSTOM_SATURATION:
      value = p.saturation;
      return STATUS_SUCCESS;
    case CUSTOM_EXPOSURE_TARGET:
      value = p.exposureTarget;
      return STATUS_SUCCESS;
    case CUSTOM_WB_TARGET:
      value = p.whiteBalanceTarget;
      return STATUS_SUCCESS;
    case CUSTOM_SHARPNESS:
      value = p.sharpness;
      return STATUS_SUCCESS;
    case CUSTOM_HUE:
      value = Row(ctx, kRowHue);
      return STATUS_SUCCESS;
    case CUSTOM_GAIN:
      value = ctx.firmware.slot[kSlotGain];
      return STATUS_SUCCESS;
    case CUSTOM_EXPOSURE_TIME:
      return STATUS_SUCCESS;  // always 0
    case CUSTOM_FLICKER_STATE:
      if (p.flickerState != 0 && p.flickerState != 1) return STATUS_INVALID_PARAMETER;
      value = p.flickerState;
      return STATUS_SUCCESS;
    case CUSTOM_FLICKER_FREQ:
      value = p.flickerFrequency;
      return STATUS_SUCCESS;
    case CUSTOM_CONTRAST:
      value = p.contrast;
      return STATUS_SUCCESS;
    case CUSTOM_GAMMA:
      value = p.gamma;
      return STATUS_SUCCESS;
    default:
      return STATUS_NOT_SUPPORTED;
  }
}

NTSTATUS SetCustomProperty(DeviceContext& ctx, uint32_t id, int32_t value) {
  const std::optional<SettingRow> row = CustomPropertyRow(id);
  if (StoredOnly(id)) {
    ctx.settings[*row] = static_cast<uint32_t>(value);  // stored with no range test
    return STATUS_SUCCESS;
  }
  switch (id) {
    case CUSTOM_AE_STATE:
      return SetAndKeep(ctx, row, value, SetAutoExposure);
    case CUSTOM_AWB_STATE:
      return SetAndKeep(ctx, row, value, SetAutoWhiteBalance);
    case CUSTOM_SATURATION:
      return SetAndKeep(ctx, row, value, SetSaturation);
    case CUSTOM_EXPOSURE_TARGET:
      return SetAndKeep(ctx, row, value, SetExposureTarget);
    case CUSTOM_WB_TARGET:
      return SetAndKeep(ctx, row, value, SetWhiteBalanceTarget);
    case CUSTOM_SHARPNESS:
      return SetAndKeep(ctx, row, value, SetSharpness);
    case CUSTOM_HUE:
      return SetAndKeep(ctx, row, value, SetHue);
    case CUSTOM_FLICKER_STATE:
      return SetAndKeep(ctx, row, value, SetFlickerState);
    case CUSTOM_FLICKER_FREQ:
      return SetAndKeep(ctx, row, value, SetFlickerFrequency);
    case CUSTOM_CONTRAST:
      return SetAndKeep(ctx, row, value, SetContrast);
    case CUSTOM_GAMMA:
      return SetAndKeep(ctx, row, value, SetGamma);
    case CUSTOM_RESTORE_PICTURE:
      return RestorePictureDefaults(ctx);
    case CUSTOM_RESTORE_FLICKER:
      return RestoreFlickerDefaults(ctx);
    case CUSTOM_RESTORE_TEST:
      return RestoreTestDefaults(ctx);
    case CUSTOM_SAVE:
      return SaveSettings(ctx);
    case CUSTOM_RELOAD:
      return ReloadSettings(ctx);
    case CUSTOM_TIMER_TRIGGER:
      return WriteProductValue(ctx.driver->registry, kTimerTriggerValue,
                               static_cast<uint32_t>(value));
    default:
      return STATUS_NOT_SUPPORTED;
  }
}

NTSTATUS GetCameraControl(const DeviceContext& ctx, uint32_t id, int32_t& value) {
  value = 0;
  switch (id) {
    case kCameraControlAutoExposure:
      value = ctx.picture.aeOn ? 1 : 0;
      return STATUS_SUCCESS;
    case kCameraControlAutoWhiteBalance:
      value = ctx.picture.awbOn ? 1 : 0;
      return STATUS_SUCCESS;
    default:
      return STATUS_NOT_SUPPORTED;
  }
}

NTSTATUS SetCameraControl(DeviceContext& ctx, uint32_t id, int32_t value) {
  const std::optional<SettingRow> row = CameraControlRow(id);
  switch (id) {
    case kCameraControlAutoExposure:
      return SetAndKeep(ctx, row, value, SetAutoExposure);
    case kCameraControlAutoWhiteBalance:
      return SetAndKeep(ctx, row, value, SetAutoWhiteBalance);
    default:
      return STATUS_NOT_SUPPORTED;
  }
}

}  // namespace zkm37::capture
