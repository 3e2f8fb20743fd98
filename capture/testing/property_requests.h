// Device property requests as the request handler makes them: a 24-byte
// identification (set, id, flags) and a data buffer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "capture/device_context.h"
#include "capture/property_tables.h"
#include "common/property_buffer.h"

namespace zkm37::capture::testing {

// The identification of property `id` of `set`, for a get or a set.
std::vector<uint8_t> PropertyHeader(const PropertySetGuid& set, uint32_t id, bool isSet);

// One request through the property handler; `transferred` gets its count.
NTSTATUS HandleProperty(DeviceContext& ctx, bool set, std::span<const uint8_t> property,
                        std::span<uint8_t> data, uint32_t& transferred);

}  // namespace zkm37::capture::testing
