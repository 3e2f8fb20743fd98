/*
 * Converts a PropertySetGuid to and from its 16-byte form field by field, so struct layout plays
 * no part.
 */
#include "capture/property_guids.h"

#include <algorithm>

#include "common/byte_io.h"

namespace zkm37::capture {

std::array<uint8_t, kGuidSize> GuidBytes(const PropertySetGuid& guid) {
  std::array<uint8_t, kGuidSize> bytes{};
  // The numbers are stored low byte first: 0xC6E13360 becomes 60 33 E1 C6. The eight bytes of
  // data4 keep their order.
  StoreLe32(bytes.data(), guid.data1);
  StoreLe16(bytes.data() + 4, guid.data2);
  StoreLe16(bytes.data() + 6, guid.data3);
  std::copy(guid.data4.begin(), guid.data4.end(), bytes.begin() + 8);
  return bytes;
}

PropertySetGuid GuidFromBytes(std::span<const uint8_t> bytes) {
  PropertySetGuid guid;
  guid.data1 = LoadLe32(bytes.data());
  guid.data2 = LoadLe16(bytes.data() + 4);
  guid.data3 = LoadLe16(bytes.data() + 6);
  std::copy(bytes.begin() + 8, bytes.begin() + 16, guid.data4.begin());
  return guid;
}

}  // namespace zkm37::capture
