/*
 * Turns picture settings into camera register values, each with its own offset or split, and
 * mirrors them in ctx.picture. Hue takes two registers and goes through WriteHueRegisters, which
 * keeps the code that was sent apart from the hue setting. Gamma goes to the driver's decoder
 * instead of a register.
 */
#include "capture/picture_controls.h"

#include "capture/camera_commands.h"
#include "capture/camera_protocol.h"

namespace zkm37::capture {

namespace {

bool InRange(int32_t value, int32_t low, int32_t high) {
  return value >= low && value <= high;
}

// The register's 16-bit value field carries the data whole, negative values
// as two's complement.
uint16_t Wire(int32_t data) {
  return static_cast<uint16_t>(data);
}

}  // namespace

// Hue 179 gives code 718: the high register gets 1 + 64 * 2 = 129 and the low one 718 - 512 = 206.
// The hue must already be in range, since nothing is checked here.
void WriteHueRegisters(DeviceContext& ctx, int32_t hueDegrees) {
  const int32_t code = HueCode(hueDegrees);
  ctx.picture.hueCode = code;
  Ignore(WriteRegister(ctx, kRegHueHigh, Wire(1 + 64 * (code / 256))));
  Ignore(WriteRegister(ctx, kRegHueLow, Wire(code % 256)));
}

NTSTATUS SetExposureTarget(DeviceContext& ctx, int32_t value) {
  if (!InRange(value, 0, 255)) return STATUS_INVALID_PARAMETER;
  ctx.picture.exposureTarget = value;
  // The register is centred on zero: 0..255 becomes -128..127, so 0 goes out as 0xFF80.
  Ignore(WriteRegister(ctx, kRegExposureTarget, Wire(value - 128)));
  return STATUS_SUCCESS;
}

NTSTATUS SetContrast(DeviceContext& ctx, int32_t value) {
  if (!InRange(value, 0, 3000)) return STATUS_INVALID_PARAMETER;
  ctx.picture.contrast = value;
  // The register runs 32 above the setting, so 0..3000 is sent as 32..3032.
  Ignore(WriteRegister(ctx, kRegContrast, Wire(value + 32)));
  return STATUS_SUCCESS;
}

NTSTATUS SetSaturation(DeviceContext& ctx, int32_t value) {
  if (!InRange(value, 0, 63)) return STATUS_INVALID_PARAMETER;
  ctx.picture.saturation = value;
  Ignore(WriteRegister(ctx, kRegSaturation, Wire(value)));
  return STATUS_SUCCESS;
}

NTSTATUS SetSharpness(DeviceContext& ctx, int32_t value) {
  if (!InRange(value, 0, 40)) return STATUS_INVALID_PARAMETER;
  ctx.picture.sharpness = value;
  Ignore(WriteRegister(ctx, kRegSharpness, Wire(value)));
  return STATUS_SUCCESS;
}

NTSTATUS SetHue(DeviceContext& ctx, int32_t value) {
  if (!InRange(value, 0, 359)) return STATUS_INVALID_PARAMETER;
  ctx.picture.hue = value;
  WriteHueRegisters(ctx, value);
  return STATUS_SUCCESS;
}

NTSTATUS SetGamma(DeviceContext& ctx, int32_t value) {
  if (!InRange(value, 0, 9)) return STATUS_INVALID_PARAMETER;
  ctx.picture.gamma = value;
  // The range check above keeps both casts lossless; a negative value would otherwise turn into a
  // large index.
  ctx.decoderSettings.gammaIndex = static_cast<uint8_t>(value);
  ctx.driver->decoder.SelectGamma(static_cast<unsigned>(value));
  return STATUS_SUCCESS;
}

}  // namespace zkm37::capture
