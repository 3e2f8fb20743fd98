/*
 * Turns exposure, white balance and flicker settings into camera requests and records the accepted
 * values in ctx.picture. Both narrower white balance setters go through SetWhiteBalance, each
 * taking the half it does not change from ctx.picture. Manual gains are worked out from the
 * learned gains in ctx.firmware.slot. ApplyPictureSettings runs the same setters again from the
 * stored values.
 */
#include "capture/exposure_control.h"

#include <algorithm>

#include "capture/camera_commands.h"
#include "capture/camera_protocol.h"
#include "capture/firmware_bank.h"
#include "capture/picture_controls.h"

namespace zkm37::capture {

namespace {

// At this target neither gain is boosted; each step away from it raises one of the two.
constexpr int32_t kNeutralTarget = 10;
constexpr uint16_t kMaxGain = 255;

// A gain plus the target's boost; the sum is 16-bit and compared unsigned.
uint16_t Boosted(uint16_t gain, int32_t steps) {
  // Multiplying before dividing keeps the fraction until the end: 5 steps give 320 / 10 = 32, and
  // 7 steps give 448 / 10 = 44, rounded down.
  const auto sum = static_cast<uint16_t>(gain + (steps * 64) / 10);
  return std::min(sum, kMaxGain);
}

NTSTATUS SendFlicker(DeviceContext& ctx, bool fiftyHertz) {
  return SendVendorRequest(ctx, VendorDirection::kOut, kRequestFlicker, fiftyHertz ? 1 : 0, 0);
}

}  // namespace

NTSTATUS SetAutoExposure(DeviceContext& ctx, int32_t value) {
  if (value != 0 && value != 1) return STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(SendAeAwbMode(ctx, value == 1, ctx.picture.awbOn))) ctx.picture.aeOn = value == 1;
  return STATUS_SUCCESS;
}

NTSTATUS SetWhiteBalance(DeviceContext& ctx, int32_t mode, int32_t target) {
  if (target < 0 || target > 20) return STATUS_INVALID_PARAMETER;
  PictureState& picture = ctx.picture;
  auto& shadow = ctx.firmware.slot;
  // Stored after the range check and before any request, so a refused target changes nothing,
  // while a valid one is kept even if the camera fails.
  picture.whiteBalanceTarget = target;

  if (mode == kWhiteBalanceAutomatic) {
    picture.awbOn = true;
    WriteHueRegisters(ctx, kDefaultHue);
    Ignore(WriteFirmwareSlot(ctx, kSlotRedGain, shadow[kSlotRedGain]));
    Ignore(WriteFirmwareSlot(ctx, kSlotBlueGain, shadow[kSlotBlueGain]));
    Ignore(SendAeAwbMode(ctx, picture.aeOn, true));
    return STATUS_SUCCESS;
  }

  // Read back only on the change from automatic to manual. In manual mode the camera already holds
  // boosted gains, and reading those would add the boost again: 72 at target 15 is sent as 104,
  // and the next pass would send 136. A failed read leaves the old shadow in place.
  if (picture.awbOn) {
    Ignore(ReadFirmwareSlot(ctx, kSlotRedGain, shadow[kSlotRedGain]));
    Ignore(ReadFirmwareSlot(ctx, kSlotBlueGain, shadow[kSlotBlueGain]));
  }
  picture.awbOn = false;
  // The firmware's loop is switched off before the gains are written, so that it does not
  // overwrite them.
  Ignore(SendAeAwbMode(ctx, picture.aeOn, false));
  WriteHueRegisters(ctx, picture.hue);
  // The shadows stay as learned, so moving the target never accumulates.
  uint16_t red = shadow[kSlotRedGain];
  uint16_t blue = shadow[kSlotBlueGain];
  if (target > kNeutralTarget) red = Boosted(red, target - kNeutralTarget);
  if (target < kNeutralTarget) blue = Boosted(blue, kNeutralTarget - target);
  Ignore(WriteFirmwareSlot(ctx, kSlotRedGain, red));
  Ignore(WriteFirmwareSlot(ctx, kSlotBlueGain, blue));
  return STATUS_SUCCESS;
}

NTSTATUS SetAutoWhiteBalance(DeviceContext& ctx, int32_t value) {
  if (value != 0 && value != 1) return STATUS_INVALID_PARAMETER;
  return SetWhiteBalance(ctx, value == 1 ? kWhiteBalanceAutomatic : 0,
                         ctx.picture.whiteBalanceTarget);
}

NTSTATUS SetWhiteBalanceTarget(DeviceContext& ctx, int32_t target) {
  // With AWB on, the new target is just stored and the unboosted shadows are sent; the boost
  // appears once AWB goes off.
  return SetWhiteBalance(ctx, ctx.picture.awbOn ? kWhiteBalanceAutomatic : 0, target);
}

// A flicker value the camera did not take is not kept: the working value
// stays what the camera has.
NTSTATUS SetFlickerState(DeviceContext& ctx, int32_t value) {
  if (value != 0 && value != 1) return STATUS_INVALID_PARAMETER;
  const NTSTATUS status = SendFlicker(ctx, value == 1 && ctx.picture.flickerFrequency == 1);
  if (NT_SUCCESS(status)) ctx.picture.flickerState = value;
  return status;
}

NTSTATUS SetFlickerFrequency(DeviceContext& ctx, int32_t value) {
  if (value < 0 || value > 2) return STATUS_INVALID_PARAMETER;
  const NTSTATUS status = SendFlicker(ctx, value == 1);
  if (NT_SUCCESS(status)) ctx.picture.flickerFrequency = value;
  return status;
}

NTSTATUS ApplyPictureSettings(DeviceContext& ctx) {
  // The setters write to ctx.picture as they run, so the values passed below come from a copy
  // taken at entry.
  const PictureState picture = ctx.picture;
  Ignore(SetAutoExposure(ctx, picture.aeOn ? 1 : 0));
  Ignore(SetAutoWhiteBalance(ctx, picture.awbOn ? 1 : 0));
  Ignore(SetExposureTarget(ctx, picture.exposureTarget));
  // Repeats the whole white balance sequence. The gains come out the same because the shadows were
  // not boosted the first time.
  Ignore(SetWhiteBalanceTarget(ctx, picture.whiteBalanceTarget));
  Ignore(SetSaturation(ctx, picture.saturation));
  Ignore(SetSharpness(ctx, picture.sharpness));
  const NTSTATUS flicker = SetFlickerState(ctx, picture.flickerState);
  if (!NT_SUCCESS(flicker)) return flicker;
  Ignore(SetContrast(ctx, picture.contrast));
  Ignore(SetGamma(ctx, picture.gamma));
  return STATUS_SUCCESS;
}

}  // namespace zkm37::capture
