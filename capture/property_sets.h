// Device property requests: the proc-amp, ZkamXCustom, diagnostics and
// camera-control sets.
//
// A request names its set and property in a 24-byte header; its data buffer
// starts with the same header, then the property's fields (the layouts are
// common/property_buffer.h's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "capture/device_context.h"
#include "capture/property_request.h"
#include "capture/property_tables.h"
#include "common/status.h"

namespace zkm37::capture {

// Serves one device property request: `request.property` is the request's
// 24-byte header, `request.data` the data buffer (read for a set, filled for a
// get), `request.set` whether it is a set. Routes by set GUID, then by id: any
// other set, a set request on diagnostics, and ids a set does not offer give
// STATUS_NOT_SUPPORTED; range errors give STATUS_INVALID_PARAMETER, and so
// does a header shorter than 24 bytes; a data buffer shorter than the set's
// data size gives STATUS_BUFFER_TOO_SMALL with nothing done. A get copies the
// request's header into the data buffer ahead of the fields, so one KS buffer
// may serve as both: `property` its first 24 bytes, `data` the whole of it.
//
// `request.transferred` is the number of data bytes the answer carries: 40 for
// every proc-amp get, 40 for a proc-amp set or diagnostics get that succeeded
// (0 when it failed), 32 for every ZkamXCustom or camera-control get whatever
// its status, otherwise 0.
//
// The driver's PropertyHandler. Runs in the caller's thread without the device
// mutex.
NTSTATUS HandlePropertyRequest(DeviceContext& ctx, PropertyRequest& request);

}  // namespace zkm37::capture
