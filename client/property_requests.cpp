#include "client/property_requests.h"

#include "capture/property_guids.h"
#include "common/byte_io.h"
#include "platform/ks/ks_payloads.h"

namespace zkm37::ks {

const capture::PropertySetEntry& PropertySetOf(capture::PropertySetKind kind) {
  for (const auto& s : capture::kPropertySets) {
    if (s.kind == kind) return s;
  }
  return capture::kPropertySets.front();  // every kind has a set
}

std::vector<uint8_t> BuildPropertyRequest(const capture::PropertySetEntry& set, uint32_t id,
                                          bool isSet, int32_t value, uint32_t flags) {
  Guid guid;
  guid.bytes = capture::GuidBytes(set.guid);
  const uint32_t kind = isSet ? kPropertySet : kPropertyGet;
  std::vector<uint8_t> data;
  EncodePropertyBuffer(guid, id, kind, {}, data);  // the data starts with the header
  data.resize(set.dataSize, 0);
  if (isSet) {
    if (set.kind == capture::PropertySetKind::kProcAmp) {
      StoreLe32(data.data() + 24, static_cast<uint32_t>(value));
      StoreLe32(data.data() + 28, flags);
    } else {
      StoreLe32(data.data() + 28, static_cast<uint32_t>(value));
    }
  }
  std::vector<uint8_t> payload;
  EncodePropertyBuffer(guid, id, kind, data, payload);
  return payload;
}

std::optional<int32_t> PropertyValue(capture::PropertySetKind set, std::span<const uint8_t> data) {
  const size_t offset = set == capture::PropertySetKind::kProcAmp ? 24 : 28;
  const auto v = ReadLe32At(data, offset);
  if (!v) return std::nullopt;
  return static_cast<int32_t>(*v);
}

std::optional<uint32_t> ProcAmpFlags(std::span<const uint8_t> data) {
  return ReadLe32At(data, 28);
}

}  // namespace zkm37::ks
