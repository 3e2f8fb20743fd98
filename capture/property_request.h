// A device property request as the request handler passes it on: the
// property's 24-byte identification (set, id, flags) as the caller sent it,
// and the data buffer that a get fills and a set reads.
#pragma once

#include <cstdint>
#include <span>

#include "common/status.h"

namespace zkm37::capture {

struct DeviceContext;

struct PropertyRequest {
  bool set = false;
  std::span<const uint8_t> property;  // identification: set GUID, id, flags
  std::span<uint8_t> data;
  uint32_t transferred = 0;  // bytes returned by a get, or taken by a set
};

// Serves one device property request; the request handler completes it with
// the returned status.
using PropertyHandler = NTSTATUS (*)(DeviceContext& ctx, PropertyRequest& request);

}  // namespace zkm37::capture
