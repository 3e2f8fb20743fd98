#include "capture/proc_amp.h"

#include "capture/exposure_control.h"
#include "capture/picture_controls.h"

namespace zkm37::capture {

std::optional<ProcAmpRange> FindProcAmp(uint32_t id) {
  for (const ProcAmpRange& range : kProcAmpRanges) {
    if (range.id == id) return range;
  }
  return std::nullopt;
}

NTSTATUS GetProcAmp(const DeviceContext& ctx, uint32_t id, ProcAmpValue& out) {
  const PictureState& p = ctx.picture;
  out = {};
  switch (id) {
    case kProcAmpBrightness:
      out.value = p.exposureTarget;
      return STATUS_SUCCESS;
    case kProcAmpContrast:
      out.value = p.contrast;
      return STATUS_SUCCESS;
    case kProcAmpHue:
      out.value = HueFromCode(p.hueCode);
      return STATUS_SUCCESS;
    case kProcAmpSaturation:
      out.value = p.saturation;
      return STATUS_SUCCESS;
    case kProcAmpSharpness:
      out.value = p.sharpness;
      return STATUS_SUCCESS;
    case kProcAmpWhiteBalance:
      out.value = p.whiteBalanceTarget;
      out.flags = p.awbOn ? kProcAmpFlagAuto : kProcAmpFlagManual;
      out.capabilities = kProcAmpFlagAuto | kProcAmpFlagManual;
      return STATUS_SUCCESS;
    default:
      return STATUS_NOT_SUPPORTED;
  }
}

NTSTATUS SetProcAmp(DeviceContext& ctx, uint32_t id, int32_t value, uint32_t flags) {
  NTSTATUS status = STATUS_NOT_SUPPORTED;
  SettingRow row = kRowExposureTarget;
  switch (id) {
    case kProcAmpBrightness:
      status = SetExposureTarget(ctx, value);
      row = kRowExposureTarget;
      break;
    case kProcAmpContrast:
      status = SetContrast(ctx, value);
      row = kRowContrast;
      break;
    case kProcAmpHue:
      status = SetHue(ctx, value);
      row = kRowHue;
      break;
    case kProcAmpSaturation:
      status = SetSaturation(ctx, value);
      row = kRowSaturation;
      break;
    case kProcAmpSharpness:
      status = SetSharpness(ctx, value);
      row = kRowSharpness;
      break;
    case kProcAmpWhiteBalance:
      // The mode is passed as it came: 1 automatic, anything else manual.
      status = SetWhiteBalance(ctx, static_cast<int32_t>(flags), value);
      row = kRowWhiteBalanceTarget;
      if (NT_SUCCESS(status) && (flags == kProcAmpFlagAuto || flags == kProcAmpFlagManual)) {
        ctx.settings[kRowAutoWhiteBalanceState] = flags == kProcAmpFlagAuto ? 1 : 0;
      }
      break;
    default:
      return STATUS_NOT_SUPPORTED;
  }
  if (NT_SUCCESS(status)) ctx.settings[row] = static_cast<uint32_t>(value);
  return status;
}

}  // namespace zkm37::capture
