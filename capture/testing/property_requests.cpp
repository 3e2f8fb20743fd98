/*
 * Packs a property's identification into bytes and passes a request with it straight to the
 * driver's property handler.
 */
#include "capture/testing/property_requests.h"

#include <algorithm>

#include "capture/property_sets.h"
#include "common/byte_io.h"

namespace zkm37::capture::testing {

std::vector<uint8_t> PropertyHeader(const PropertySetGuid& set, uint32_t id, bool isSet) {
  std::vector<uint8_t> header(kPropertyHeaderSize);
  const auto guid = GuidBytes(set);
  std::copy(guid.begin(), guid.end(), header.begin());
  // The set's GUID fills bytes 0 to 15, so the id starts at 16 and the flags at 20.
  StoreLe32(header.data() + 16, id);
  StoreLe32(header.data() + 20, isSet ? kPropertyFlagSet : kPropertyFlagGet);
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
