// ZkamXCustom, the private set through which the settings pages reach every
// setting, and the two-property camera-control set. Their ids and what each
// does are in the tables of property_tables.h.
//
// A successful set updates the setting's row in the camera's settings block;
// the block reaches the registry only when it is saved (the save command, or
// the end of a capture run).
#pragma once

#include <cstdint>

#include "capture/device_context.h"
#include "capture/property_tables.h"
#include "common/status.h"

namespace zkm37::capture {

// Get of ids 0..30: the working value or the row. Ids without a get give
// STATUS_NOT_SUPPORTED; a stored flicker state other than 0 or 1 gives
// STATUS_INVALID_PARAMETER.
NTSTATUS GetCustomProperty(const DeviceContext& ctx, uint32_t id, int32_t& value);

// Set: the id's operation with `value`, or the command it names (the value is
// then ignored, except by the timer trigger, which stores it). Ids 16..23 are
// stored with no range test; the save skips values out of their row's range.
NTSTATUS SetCustomProperty(DeviceContext& ctx, uint32_t id, int32_t value);

// Camera control: id 0 AE on, id 1 AWB on (0 or 1).
NTSTATUS GetCameraControl(const DeviceContext& ctx, uint32_t id, int32_t& value);
NTSTATUS SetCameraControl(DeviceContext& ctx, uint32_t id, int32_t value);

}  // namespace zkm37::capture
