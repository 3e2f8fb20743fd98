/*
 * Converts a vendor request to and from its 20-byte record, and into the setup fields of a USB
 * control transfer. The value and index are stored little-endian whatever the host's byte order.
 */
#include "platform/stilldrv/vendor_request.h"

#include "common/byte_io.h"

namespace zkm37::stilldrv {

std::array<uint8_t, kRequestRecordSize> EncodeRequestRecord(const VendorRequest& request) {
  // Zero-filling covers the reserved bytes and both address fields, which are not written below.
  std::array<uint8_t, kRequestRecordSize> record{};
  record[0] = request.request;
  StoreLe16(&record[2], request.value);
  StoreLe16(&record[4], request.index);
  record[16] = request.fromCamera ? 1 : 0;
  return record;
}

std::optional<VendorRequest> DecodeRequestRecord(std::span<const uint8_t> record) {
  // The size is tested first, so that record[16] is read only when it exists.
  if (record.size() != kRequestRecordSize || record[16] > 1) return std::nullopt;
  VendorRequest request;
  request.request = record[0];
  request.value = LoadLe16(&record[2]);
  request.index = LoadLe16(&record[4]);
  request.fromCamera = record[16] == 1;
  return request;
}

usb::ControlSetup ToControlSetup(const VendorRequest& request, uint16_t length) {
  usb::ControlSetup setup;
  setup.requestType = static_cast<uint8_t>((request.fromCamera ? usb::kDirIn : 0) |
                                           usb::kTypeVendor | usb::kRecipientDevice);
  setup.request = request.request;
  setup.value = request.value;
  setup.index = request.index;
  setup.length = length;
  return setup;
}

}  // namespace zkm37::stilldrv
