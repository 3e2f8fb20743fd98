#include "capture/testing/property_requests.h"

#include "capture/property_sets.h"

namespace zkm37::capture::testing {

std::vector<uint8_t> PropertyHeader(const PropertySetGuid& set, uint32_t id, bool isSet) {
  std::vector<uint8_t> header(kPropertyHeaderSize);
  WritePropertyHeader({set, id, isSet ? kPropertyFlagSet : kPropertyFlagGet}, header);
  return header;
}

NTSTATUS HandleProperty(DeviceContext& ctx, bool set, std::span<const uint8_t> property,
                        std::span<uint8_t> data, uint32_t& transferred) {
  PropertyRequest request{set, property, data, 0};
  const NTSTATUS status = HandlePropertyRequest(ctx, request);
  // Copied out whatever the status, so a failed request's count can be checked too.
  transferred = request.transferred;
  return status;
}

}  // namespace zkm37::capture::testing
