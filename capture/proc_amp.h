// The standard video proc-amp properties: brightness (the exposure target),
// contrast, hue, saturation, sharpness and white balance. Their ids, ranges
// and rows are in kProcAmpProperties (property_tables.h).
#pragma once

#include <cstdint>

#include "capture/device_context.h"
#include "capture/property_tables.h"
#include "common/status.h"

namespace zkm37::capture {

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
