// The property sets' entry: serves a device property request as the request
// handler passes it on (the request's record is the class driver's).
#pragma once

#include <cstdint>
#include <span>

#include "common/status.h"
#include "platform/camclass/minidriver.h"

namespace zkm37::capture {

struct DeviceContext;

using camclass::PropertyRequest;

// Serves one device property request; the request handler completes it with
// the returned status.
using PropertyHandler = NTSTATUS (*)(DeviceContext& ctx, PropertyRequest& request);

}  // namespace zkm37::capture
