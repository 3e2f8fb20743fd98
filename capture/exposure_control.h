// Exposure and white balance: which of the camera's two loops run, the white
// balance target and light-flicker compensation.
//
// The camera's firmware runs the automatic exposure (AE) and white balance
// (AWB) loops; the host runs none. With AWB off the driver turns the white
// balance target into red and blue gains around the gains the firmware last
// arrived at. Only range errors are reported, except that the flicker request's
// status is returned (a camera start stops its settings step when it fails).
#pragma once

#include <cstdint>

#include "capture/device_context.h"
#include "common/status.h"

namespace zkm37::capture {

inline constexpr int32_t kWhiteBalanceAutomatic = 1;  // any other mode is manual

// 0 or 1. The mode request goes out with the current AWB state; AE is switched
// only when the camera takes the request.
NTSTATUS SetAutoExposure(DeviceContext& ctx, int32_t value);

// Mode 1 hands white balance to the firmware, starting from the shadowed
// gains, with the camera's default hue; any other mode takes it back, keeping
// the gains the firmware arrived at, restores the stored hue and applies the
// target 0..20: above 10 adds up to 64 to red, below 10 up to 64 to blue.
NTSTATUS SetWhiteBalance(DeviceContext& ctx, int32_t mode, int32_t target);
NTSTATUS SetAutoWhiteBalance(DeviceContext& ctx, int32_t value);     // 0 or 1
NTSTATUS SetWhiteBalanceTarget(DeviceContext& ctx, int32_t target);  // 0..20

// 0 or 1: compensation is sent as 50 Hz only when the stored frequency is 50 Hz.
NTSTATUS SetFlickerState(DeviceContext& ctx, int32_t value);
// 0 (60 Hz), 1 (50 Hz) or 2 (acts as 60 Hz): sent at once, whatever the state.
NTSTATUS SetFlickerFrequency(DeviceContext& ctx, int32_t value);

// The stored picture settings sent at every camera start (capture start,
// power-up, watchdog restart), after the start sequence: AE, AWB, exposure
// target, white balance target, saturation, sharpness, flicker state, then
// contrast and gamma. Only the flicker request's failure is reported; it ends
// the step there.
NTSTATUS ApplyPictureSettings(DeviceContext& ctx);

}  // namespace zkm37::capture
