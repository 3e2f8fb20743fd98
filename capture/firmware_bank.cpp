/*
 * Moves the values the camera's firmware has learned between the camera, the shadow copy in
 * ctx.firmware.slot and the settings rows. Capture fills the shadow from the camera and
 * FirmwareStateToSettings copies it to the rows; SettingsToFirmwareState and RestoreFirmwareState
 * go the opposite way. Failed requests are ignored on the camera side, so a slot that could not be
 * read keeps its earlier shadow.
 */
#include "capture/firmware_bank.h"

#include <array>

#include "capture/camera_commands.h"
#include "capture/camera_protocol.h"
#include "common/byte_io.h"

namespace zkm37::capture {

namespace {

// Slots read back at stop and written at start, in this order; the white
// balance gains travel only while AWB is on.
constexpr std::array<uint8_t, 5> kLearnedSlots = {kSlotExposureTime, kSlotGain, kSlotMinAgc,
                                                  kSlotAdjAgc, kSlotMaxAgc};
constexpr std::array<uint8_t, 2> kGainSlots = {kSlotRedGain, kSlotBlueGain};

// Settings rows and the slots they feed.
struct RowSlot {
  SettingRow row;
  uint8_t slot;
};
// One table serves both directions, so a row added here is saved and loaded alike. The gains are
// listed whatever the AWB state.
constexpr std::array<RowSlot, 8> kRowSlots = {{
    {kRowRedGain, kSlotRedGain},
    {kRowBlueGain, kSlotBlueGain},
    {kRowExposureTime, kSlotExposureTime},
    {kRowGain, kSlotGain},
    {kRowFwAdjAgc, kSlotAdjAgc},
    {kRowFwAeawbSwitch, kSlotAeawbSwitch},
    {kRowFwMinAgc, kSlotMinAgc},
    {kRowFwMaxAgc, kSlotMaxAgc},
}};

}  // namespace

uint16_t AeAwbModeValue(bool aeOn, bool awbOn) {
  if (aeOn) return awbOn ? 4 : 3;
  return awbOn ? 1 : 0;
}

NTSTATUS SendAeAwbMode(DeviceContext& ctx, bool aeOn, bool awbOn) {
  return SendVendorRequest(ctx, VendorDirection::kOut, kRequestAeAwbMode,
                           AeAwbModeValue(aeOn, awbOn), 0);
}

NTSTATUS ReadFirmwareSlot(DeviceContext& ctx, uint8_t slot, uint16_t& value) {
  std::array<uint8_t, 2> bytes{};
  const NTSTATUS status =
      SendVendorRequest(ctx, VendorDirection::kIn, kRequestFirmwareBank, 0, slot, bytes);
  // The value is replaced only on success. Callers pass the shadow entry itself and rely on this
  // to keep it after a failure.
  if (NT_SUCCESS(status)) value = LoadLe16(bytes.data());
  return status;
}

NTSTATUS WriteFirmwareSlot(DeviceContext& ctx, uint8_t slot, uint16_t value) {
  // The value travels in the request itself with no data bytes, whereas a read returns two bytes.
  return SendVendorRequest(ctx, VendorDirection::kOut, kRequestFirmwareBank, value, slot);
}

void CaptureFirmwareState(DeviceContext& ctx) {
  auto& shadow = ctx.firmware.slot;
  // Read before the mode request below asks for both loops off, and written back at the end.
  Ignore(ReadFirmwareSlot(ctx, kSlotAeawbSwitch, shadow[kSlotAeawbSwitch]));
  Ignore(SendAeAwbMode(ctx, false, false));
  ctx.driver->clock.SleepMs(kFirmwareSettleMs);
  for (uint8_t slot : kLearnedSlots) Ignore(ReadFirmwareSlot(ctx, slot, shadow[slot]));
  // With AWB off the camera holds gains with the target's boost, such as 136 for a learned 72 at
  // target 20. Reading them would lose the learned value.
  if (ctx.picture.awbOn) {
    for (uint8_t slot : kGainSlots) Ignore(ReadFirmwareSlot(ctx, slot, shadow[slot]));
  }
  Ignore(WriteFirmwareSlot(ctx, kSlotAeawbSwitch, shadow[kSlotAeawbSwitch]));
}

void RestoreFirmwareState(DeviceContext& ctx) {
  const auto& shadow = ctx.firmware.slot;
  Ignore(SendAeAwbMode(ctx, false, false));
  ctx.driver->clock.SleepMs(kFirmwareSettleMs);
  for (uint8_t slot : kLearnedSlots) Ignore(WriteFirmwareSlot(ctx, slot, shadow[slot]));
  // Written after the learned values, so they are in place before the switch takes its saved
  // value.
  Ignore(WriteFirmwareSlot(ctx, kSlotAeawbSwitch, shadow[kSlotAeawbSwitch]));
  if (ctx.picture.awbOn) {
    for (uint8_t slot : kGainSlots) Ignore(WriteFirmwareSlot(ctx, slot, shadow[slot]));
  }
  ctx.driver->clock.SleepMs(kFirmwareSettleMs);
}

void FirmwareStateToSettings(DeviceContext& ctx) {
  for (const RowSlot& rs : kRowSlots) ctx.settings[rs.row] = ctx.firmware.slot[rs.slot];
}

void SettingsToFirmwareState(DeviceContext& ctx) {
  for (const RowSlot& rs : kRowSlots) {
    // The cast keeps the low 16 bits, which is enough for values that came from a slot.
    ctx.firmware.slot[rs.slot] = static_cast<uint16_t>(ctx.settings[rs.row]);
  }
}

}  // namespace zkm37::capture
