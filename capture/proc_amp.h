// The standard video proc-amp properties: brightness (the exposure target),
// contrast, hue, saturation, sharpness and white balance.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "capture/device_context.h"
#include "common/status.h"

namespace zkm37::capture {

// The platform's proc-amp property ids this camera offers.
enum ProcAmpId : uint32_t {
  kProcAmpBrightness = 0,
  kProcAmpContrast = 1,
  kProcAmpHue = 2,
  kProcAmpSaturation = 3,
  kProcAmpSharpness = 4,
  kProcAmpWhiteBalance = 7,
};

inline constexpr uint32_t kProcAmpFlagAuto = 1;
inline constexpr uint32_t kProcAmpFlagManual = 2;

// A property's stepping range (step 1) and default, as declared to clients.
struct ProcAmpRange {
  ProcAmpId id;
  int32_t minimum;
  int32_t maximum;
  int32_t defaultValue;
};

// In the order the properties are declared.
inline constexpr std::array<ProcAmpRange, 6> kProcAmpRanges = {{
    {kProcAmpBrightness, 0, 255, 118},
    {kProcAmpSharpness, 0, 40, 14},
    {kProcAmpSaturation, 0, 63, 32},
    {kProcAmpContrast, 0, 3000, 0},
    {kProcAmpWhiteBalance, 0, 20, 10},
    {kProcAmpHue, 0, 359, 179},
}};

std::optional<ProcAmpRange> FindProcAmp(uint32_t id);

struct ProcAmpValue {
  int32_t value = 0;
  uint32_t flags = kProcAmpFlagManual;
  uint32_t capabilities = kProcAmpFlagManual;
};

// The working value. The hue is the one the camera has now (179 while AWB
// runs); white balance reports automatic while AWB is on and offers both
// modes. STATUS_NOT_SUPPORTED for an id not offered.
NTSTATUS GetProcAmp(const DeviceContext& ctx, uint32_t id, ProcAmpValue& out);

// Calls the property's operation and, on success, updates its settings row.
// For white balance `flags` is the mode (1 automatic, anything else manual)
// and flags 1 or 2 also set the AWB row.
NTSTATUS SetProcAmp(DeviceContext& ctx, uint32_t id, int32_t value, uint32_t flags);

}  // namespace zkm37::capture
