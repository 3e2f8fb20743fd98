/*
 * Serves integer get and set requests for two property tables, the custom properties and the
 * camera controls. A request's id is looked up in the property table, and the kinds in the entry
 * found decide whether the stored settings row or a function answers. That function sits at the
 * same index of a parallel operations table, so both tables must keep the same order; compile-time
 * checks guard this. Getters read the driver's state in the device context, while setters run the
 * picture-control and settings functions. A setter that applies at once also records the value in
 * the settings when it succeeds.
 */
#include "capture/custom_properties.h"

#include <array>
#include <optional>
#include <span>

#include "capture/exposure_control.h"
#include "capture/picture_controls.h"
#include "capture/settings_store.h"

namespace zkm37::capture {

namespace {

using Getter = NTSTATUS (*)(const DeviceContext&, int32_t&);
using Setter = NTSTATUS (*)(DeviceContext&, int32_t);

// An id's operations: what its get answers and what its set runs, empty where
// it has none (an empty optional rather than a null pointer, which the
// compile-time check cannot compare in every build). A get of a stored-only
// value reads its row, and its set stores it there, so neither has one.
struct ValueOperations {
  // The lookups at run time never read this id; they use the position found in the property table.
  uint32_t id;
  std::optional<Getter> get;
  std::optional<Setter> set;
};

NTSTATUS Answer(int32_t value, int32_t& out) {
  out = value;
  return STATUS_SUCCESS;
}

// Undoes the unsigned cast made when a value is stored: -1 is kept as 0xFFFFFFFF and reads back as
// -1.
int32_t Row(const DeviceContext& ctx, SettingRow row) {
  return static_cast<int32_t>(ctx.settings[row]);
}

// A working value of the picture state (a switch reads 0 or 1).
template <auto PictureState::*Field>
NTSTATUS PictureValue(const DeviceContext& ctx, int32_t& value) {
  return Answer(static_cast<int32_t>(ctx.picture.*Field), value);
}
NTSTATUS CompressionRow(const DeviceContext& ctx, int32_t& value) {
  return Answer(Row(ctx, kRowCompressionState), value);
}
// The stored hue setting, not the hue the camera has while AWB runs.
NTSTATUS StoredHue(const DeviceContext& ctx, int32_t& value) {
  return Answer(Row(ctx, kRowHue), value);
}
// Answers from the driver's copy of the slot without a request to the camera, so the value is only
// as recent as that copy.
NTSTATUS GainShadow(const DeviceContext& ctx, int32_t& value) {
  return Answer(ctx.firmware.slot[kSlotGain], value);
}
NTSTATUS ExposureTime(const DeviceContext&, int32_t& value) {
  return Answer(0, value);  // always 0
}
// For a state other than 0 or 1 the caller still sees the 0 that GetValue put in `value`; only the
// status tells it from a real 0.
NTSTATUS FlickerState(const DeviceContext& ctx, int32_t& value) {
  const int32_t state = ctx.picture.flickerState;
  if (state != 0 && state != 1) return STATUS_INVALID_PARAMETER;
  return Answer(state, value);
}

// The commands ignore the value.
template <NTSTATUS (*Command)(DeviceContext&)>
NTSTATUS IgnoringValue(DeviceContext& ctx, int32_t) {
  return Command(ctx);
}
// Goes straight to the registry and leaves ctx.settings alone.
NTSTATUS WriteTimerTrigger(DeviceContext& ctx, int32_t value) {
  return WriteProductValue(ctx.driver->registry, kTimerTriggerValue, static_cast<uint32_t>(value));
}

// Ids 6, 7, 29 and 30 have no operations but keep their rows, because a removed row would shift
// every later id to the wrong functions.
constexpr std::array<ValueOperations, kCustomProperties.size()> kCustomOperations = {{
    {CUSTOM_AE_STATE, PictureValue<&PictureState::aeOn>, SetAutoExposure},
    {CUSTOM_AWB_STATE, PictureValue<&PictureState::awbOn>, SetAutoWhiteBalance},
    {CUSTOM_COMPRESSION, CompressionRow, {}},
    {CUSTOM_SATURATION, PictureValue<&PictureState::saturation>, SetSaturation},
    {CUSTOM_EXPOSURE_TARGET, PictureValue<&PictureState::exposureTarget>, SetExposureTarget},
    {CUSTOM_WB_TARGET, PictureValue<&PictureState::whiteBalanceTarget>, SetWhiteBalanceTarget},
    {6, {}, {}},
    {7, {}, {}},
    {CUSTOM_SHARPNESS, PictureValue<&PictureState::sharpness>, SetSharpness},
    {CUSTOM_HUE, StoredHue, SetHue},
    {CUSTOM_GAIN, GainShadow, {}},
    {CUSTOM_EXPOSURE_TIME, ExposureTime, {}},
    {CUSTOM_FLICKER_STATE, FlickerState, SetFlickerState},
    {CUSTOM_FLICKER_FREQ, PictureValue<&PictureState::flickerFrequency>, SetFlickerFrequency},
    {CUSTOM_CONTRAST, PictureValue<&PictureState::contrast>, SetContrast},
    {CUSTOM_GAMMA, PictureValue<&PictureState::gamma>, SetGamma},
    {CUSTOM_SKIP_PACKETS, {}, {}},
    {CUSTOM_MAX_PACKET, {}, {}},
    {CUSTOM_AEAWB_INTERVAL, {}, {}},
    {CUSTOM_AE_PERIOD, {}, {}},
    {CUSTOM_AE_PERIOD_FIXED, {}, {}},
    {CUSTOM_AWB_PERIOD, {}, {}},
    {CUSTOM_AWB_PERIOD_FIXED, {}, {}},
    {CUSTOM_DPC, {}, {}},
    {CUSTOM_RESTORE_PICTURE, {}, IgnoringValue<RestorePictureDefaults>},
    {CUSTOM_RESTORE_FLICKER, {}, IgnoringValue<RestoreFlickerDefaults>},
    {CUSTOM_RESTORE_TEST, {}, IgnoringValue<RestoreTestDefaults>},
    {CUSTOM_SAVE, {}, IgnoringValue<SaveSettings>},
    {CUSTOM_RELOAD, {}, IgnoringValue<ReloadSettings>},
    {29, {}, {}},
    {30, {}, {}},
    {CUSTOM_TIMER_TRIGGER, {}, WriteTimerTrigger},
}};
// GetValue and SetValue dereference the optionals untested, so a disagreement between the tables
// has to stop the build.
static_assert(OperationsMatch(kCustomProperties, kCustomOperations));

// ZkamXCustom declares every id below its count.
constexpr bool EveryIdDeclared() {
  // Position and id must agree: without a row for id 6, index 6 would hold id 7 and the check
  // would fail.
  for (uint32_t id = 0; id < kCustomProperties.size(); ++id) {
    if (kCustomProperties[id].id != id) return false;
  }
  return true;
}
static_assert(EveryIdDeclared());

// These are the functions of the custom AE and AWB rows, so both routes work on the same picture
// state.
constexpr std::array<ValueOperations, kCameraControlProperties.size()> kCameraControlOperations = {{
    {kCameraControlAutoExposure, PictureValue<&PictureState::aeOn>, SetAutoExposure},
    {kCameraControlAutoWhiteBalance, PictureValue<&PictureState::awbOn>, SetAutoWhiteBalance},
}};
static_assert(OperationsMatch(kCameraControlProperties, kCameraControlOperations));

// `operations` has a row for each of the table's (OperationsMatch).
NTSTATUS GetValue(std::span<const PropertyEntry> table, std::span<const ValueOperations> operations,
                  const DeviceContext& ctx, uint32_t id, int32_t& value) {
  // Set first, so that a failed get leaves a defined 0.
  value = 0;
  const std::optional<size_t> i = FindProperty(table, id);
  if (!i || table[*i].get != kGetValue) return STATUS_NOT_SUPPORTED;
  // Must come before the call below: a stored-only entry has no getter to dereference.
  if (table[*i].set == kSetStoredOnly) return Answer(Row(ctx, *table[*i].row), value);
  return (*operations[*i].get)(ctx, value);
}

NTSTATUS SetValue(std::span<const PropertyEntry> table, std::span<const ValueOperations> operations,
                  DeviceContext& ctx, uint32_t id, int32_t value) {
  const std::optional<size_t> i = FindProperty(table, id);
  if (!i) return STATUS_NOT_SUPPORTED;
  const PropertyEntry& entry = table[*i];
  switch (entry.set) {
    case kSetStoredOnly:
      ctx.settings[*entry.row] = static_cast<uint32_t>(value);  // no range test
      return STATUS_SUCCESS;
    case kSetAtOnce: {
      // The setter runs before the row is written, so a failure keeps the old setting: with 40
      // stored, a failed set to 50 leaves 40.
      const NTSTATUS status = (*operations[*i].set)(ctx, value);
      if (NT_SUCCESS(status)) ctx.settings[*entry.row] = static_cast<uint32_t>(value);
      return status;
    }
    // No settings row is written here; any lasting effect is the operation's own.
    case kSetCommand:
    case kSetRegistryValue:
      return (*operations[*i].set)(ctx, value);
    // Listed instead of a default, so that compilers can warn when a new kind is not handled.
    case kSetNotSupported:
    case kSetUndeclared:
      break;
  }
  return STATUS_NOT_SUPPORTED;
}

}  // namespace

NTSTATUS GetCustomProperty(const DeviceContext& ctx, uint32_t id, int32_t& value) {
  return GetValue(kCustomProperties, kCustomOperations, ctx, id, value);
}

NTSTATUS SetCustomProperty(DeviceContext& ctx, uint32_t id, int32_t value) {
  return SetValue(kCustomProperties, kCustomOperations, ctx, id, value);
}

NTSTATUS GetCameraControl(const DeviceContext& ctx, uint32_t id, int32_t& value) {
  return GetValue(kCameraControlProperties, kCameraControlOperations, ctx, id, value);
}

// The id is resolved in the camera control table alone; SetCustomProperty would look up the same
// number in the other table.
NTSTATUS SetCameraControl(DeviceContext& ctx, uint32_t id, int32_t value) {
  return SetValue(kCameraControlProperties, kCameraControlOperations, ctx, id, value);
}

}  // namespace zkm37::capture
