// Picture controls: each checks its range, keeps the value in the camera's
// context and writes the camera. An out-of-range value is refused with
// STATUS_INVALID_PARAMETER before anything is kept or sent; otherwise the
// result is success whatever the transfer answered.
#pragma once

#include <cstdint>

#include "capture/device_context.h"
#include "common/status.h"

namespace zkm37::capture {

// The hue the camera shows while its white balance runs on its own.
inline constexpr int32_t kDefaultHue = 179;

// The camera's 10-bit hue code: the hue in half degrees, turned by 180 degrees.
constexpr int32_t HueCode(int32_t hueDegrees) {
  return (2 * hueDegrees + 360) % 720;
}
constexpr int32_t HueFromCode(int32_t hueCode) {
  return (hueCode / 2 + 180) % 360;
}

// Writes the hue registers for a hue of 0..359 and keeps its code; the stored
// hue setting is not changed.
void WriteHueRegisters(DeviceContext& ctx, int32_t hueDegrees);

NTSTATUS SetExposureTarget(DeviceContext& ctx, int32_t value);  // 0..255, the "brightness"
NTSTATUS SetContrast(DeviceContext& ctx, int32_t value);        // 0..3000
NTSTATUS SetSaturation(DeviceContext& ctx, int32_t value);      // 0..63
NTSTATUS SetSharpness(DeviceContext& ctx, int32_t value);       // 0..40
NTSTATUS SetHue(DeviceContext& ctx, int32_t value);             // 0..359 degrees
// 0..9 (0: no gamma curve). Nothing goes to the camera: the gamma is applied
// by the decoder.
NTSTATUS SetGamma(DeviceContext& ctx, int32_t value);

}  // namespace zkm37::capture
