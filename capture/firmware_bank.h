// The camera's firmware parameter bank and the driver's shadows of it.
//
// The camera runs its own exposure and white-balance loops and keeps what they
// learn (exposure time, gain, white-balance gains, gain-control limits) in a
// bank of ten 16-bit slots. The driver reads the bank back when the camera
// stops and writes it again when it starts, so that each run starts where the
// last one ended; between runs the shadows travel through the settings.
#pragma once

#include <cstdint>

#include "capture/device_context.h"
#include "common/status.h"

namespace zkm37::capture {

// The firmware waits this long after its loops are switched off before the
// bank may be read or written.
inline constexpr uint32_t kFirmwareSettleMs = 33;

// The mode request's value for the two loops: 0 both off, 1 AWB only, 3 AE
// only, 4 both.
uint16_t AeAwbModeValue(bool aeOn, bool awbOn);
NTSTATUS SendAeAwbMode(DeviceContext& ctx, bool aeOn, bool awbOn);

// One slot; a failed read leaves `value` as it was.
NTSTATUS ReadFirmwareSlot(DeviceContext& ctx, uint8_t slot, uint16_t& value);
NTSTATUS WriteFirmwareSlot(DeviceContext& ctx, uint8_t slot, uint16_t value);

// At camera stop: slot 0 first, both loops off, then slots 1, 2, 8, 6, 9 (and
// 4, 5 while AWB is on) into the shadows; slot 0 is written back as read.
void CaptureFirmwareState(DeviceContext& ctx);

// At camera start: both loops off, then slots 1, 2, 8, 6, 9, 0 (and 4, 5 while
// AWB is on) from the shadows, then a settling wait.
void RestoreFirmwareState(DeviceContext& ctx);

// Between the shadows and the settings block (rows 22..29).
void FirmwareStateToSettings(DeviceContext& ctx);
void SettingsToFirmwareState(DeviceContext& ctx);

}  // namespace zkm37::capture
