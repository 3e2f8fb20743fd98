/*
 * Serves gets and sets of the proc-amp properties from a table of function pointers. An id is
 * looked up in kProcAmpProperties, and the index found there picks the row here, so both tables
 * must keep the same order. Gets read the working values in ctx.picture; sets run a control
 * operation and then record the value in ctx.settings.
 */
#include "capture/proc_amp.h"

#include <array>
#include <optional>

#include "capture/exposure_control.h"
#include "capture/picture_controls.h"

namespace zkm37::capture {

namespace {

// An id's operations: what its get answers (the value, and for white balance
// the mode) and what its set runs with the value and the flags.
struct ProcAmpOperations {
  uint32_t id;
  std::optional<void (*)(const DeviceContext&, ProcAmpValue&)> get;
  std::optional<NTSTATUS (*)(DeviceContext&, int32_t value, uint32_t flags)> set;
};

template <auto PictureState::*Field>
void PictureValue(const DeviceContext& ctx, ProcAmpValue& out) {
  out.value = ctx.picture.*Field;
}
void WhiteBalance(const DeviceContext& ctx, ProcAmpValue& out) {
  out.value = ctx.picture.whiteBalanceTarget;
  out.flags = ctx.picture.awbOn ? kProcAmpFlagAuto : kProcAmpFlagManual;
}
// The hue the camera has now.
void Hue(const DeviceContext& ctx, ProcAmpValue& out) {
  // The code is read rather than the stored hue, because WriteHueRegisters can change one without
  // the other. Code 718 gives 359 + 180 = 539, less 360, so 179.
  out.value = HueFromCode(ctx.picture.hueCode);
}

// The operations that take the value alone.
template <NTSTATUS (*Operation)(DeviceContext&, int32_t)>
NTSTATUS ValueOnly(DeviceContext& ctx, int32_t value, uint32_t) {
  // The flags are dropped here, so a request for automatic mode on these properties still just
  // sets the value.
  return Operation(ctx, value);
}
// The mode is passed as it came: 1 automatic, anything else manual.
NTSTATUS SetWhiteBalanceMode(DeviceContext& ctx, int32_t value, uint32_t flags) {
  const NTSTATUS status = SetWhiteBalance(ctx, static_cast<int32_t>(flags), value);
  // Flags such as 0 or 5 run as manual but leave the automatic white balance row as it was.
  if (NT_SUCCESS(status) && (flags == kProcAmpFlagAuto || flags == kProcAmpFlagManual)) {
    ctx.settings[kRowAutoWhiteBalanceState] = flags == kProcAmpFlagAuto ? 1 : 0;
  }
  return status;
}

// Both operations must be filled in each row, since GetProcAmp and SetProcAmp call them without a
// check.
constexpr std::array<ProcAmpOperations, kProcAmpProperties.size()> kProcAmpOperations = {{
    {kProcAmpBrightness, PictureValue<&PictureState::exposureTarget>, ValueOnly<SetExposureTarget>},
    {kProcAmpSharpness, PictureValue<&PictureState::sharpness>, ValueOnly<SetSharpness>},
    {kProcAmpSaturation, PictureValue<&PictureState::saturation>, ValueOnly<SetSaturation>},
    {kProcAmpContrast, PictureValue<&PictureState::contrast>, ValueOnly<SetContrast>},
    {kProcAmpWhiteBalance, WhiteBalance, SetWhiteBalanceMode},
    {kProcAmpHue, Hue, ValueOnly<SetHue>},
}};
static_assert(OperationsMatch(kProcAmpProperties, kProcAmpOperations));

}  // namespace

NTSTATUS GetProcAmp(const DeviceContext& ctx, uint32_t id, ProcAmpValue& out) {
  out = {};
  const std::optional<size_t> i = FindProperty(kProcAmpProperties, id);
  if (!i) return STATUS_NOT_SUPPORTED;
  (*kProcAmpOperations[*i].get)(ctx, out);
  // Added to the manual default of 2, this makes 3: both modes offered.
  if (kProcAmpProperties[*i].automaticMode) out.capabilities |= kProcAmpFlagAuto;
  return STATUS_SUCCESS;
}

NTSTATUS SetProcAmp(DeviceContext& ctx, uint32_t id, int32_t value, uint32_t flags) {
  const std::optional<size_t> i = FindProperty(kProcAmpProperties, id);
  if (!i) return STATUS_NOT_SUPPORTED;
  const NTSTATUS status = (*kProcAmpOperations[*i].set)(ctx, value, flags);
  // A picture control succeeds even when its register write fails, so the row then holds the
  // requested value all the same.
  if (NT_SUCCESS(status)) ctx.settings[*kProcAmpProperties[*i].row] = static_cast<uint32_t>(value);
  return status;
}

}  // namespace zkm37::capture
