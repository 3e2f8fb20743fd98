// ZkamXCustom, the private set through which the settings pages reach every
// setting, and the two-property camera-control set.
//
// A successful set updates the setting's row in the camera's settings block;
// the block reaches the registry only when it is saved (the save command, or
// the end of a capture run).
#pragma once

#include <cstdint>
#include <optional>

#include "capture/device_context.h"
#include "common/status.h"

namespace zkm37::capture {

enum CustomPropertyId : uint32_t {
  CUSTOM_AE_STATE = 0,
  CUSTOM_AWB_STATE = 1,
  CUSTOM_COMPRESSION = 2,
  CUSTOM_SATURATION = 3,
  CUSTOM_EXPOSURE_TARGET = 4,
  CUSTOM_WB_TARGET = 5,
  CUSTOM_SHARPNESS = 8,
  CUSTOM_HUE = 9,
  CUSTOM_GAIN = 10,
  CUSTOM_EXPOSURE_TIME = 11,
  CUSTOM_FLICKER_STATE = 12,
  CUSTOM_FLICKER_FREQ = 13,
  CUSTOM_CONTRAST = 14,
  CUSTOM_GAMMA = 15,
  CUSTOM_SKIP_PACKETS = 16,
  CUSTOM_MAX_PACKET = 17,
  CUSTOM_AEAWB_INTERVAL = 18,
  CUSTOM_AE_PERIOD = 19,
  CUSTOM_AE_PERIOD_FIXED = 20,
  CUSTOM_AWB_PERIOD = 21,
  CUSTOM_AWB_PERIOD_FIXED = 22,
  CUSTOM_DPC = 23,
  CUSTOM_RESTORE_PICTURE = 24,
  CUSTOM_RESTORE_FLICKER = 25,
  CUSTOM_RESTORE_TEST = 26,
  CUSTOM_SAVE = 27,
  CUSTOM_RELOAD = 28,
  CUSTOM_TIMER_TRIGGER = 31,
};

inline constexpr uint32_t kCustomPropertyCount = 32;  // ids 0..31

// Get of ids 0..30: the working value or the row. Ids without a get give
// STATUS_NOT_SUPPORTED; a stored flicker state other than 0 or 1 gives
// STATUS_INVALID_PARAMETER.
NTSTATUS GetCustomProperty(const DeviceContext& ctx, uint32_t id, int32_t& value);

// Set: the id's operation with `value`, or the command it names (the value is
// then ignored, except by the timer trigger, which stores it). Ids 16..23 are
// stored with no range test; the save skips values out of their row's range.
NTSTATUS SetCustomProperty(DeviceContext& ctx, uint32_t id, int32_t value);

// Camera control: id 0 AE on, id 1 AWB on (0 or 1).
enum CameraControlId : uint32_t {
  kCameraControlAutoExposure = 0,
  kCameraControlAutoWhiteBalance = 1,
};

// The settings row a successful set of the id updates (and whose range a save
// keeps to); nullopt for ids that update none (commands, read-only values).
std::optional<SettingRow> CustomPropertyRow(uint32_t id);
std::optional<SettingRow> CameraControlRow(uint32_t id);
NTSTATUS GetCameraControl(const DeviceContext& ctx, uint32_t id, int32_t& value);
NTSTATUS SetCameraControl(DeviceContext& ctx, uint32_t id, int32_t value);

}  // namespace zkm37::capture
