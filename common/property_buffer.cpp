#include "common/property_buffer.h"

#include <algorithm>

#include "common/byte_io.h"

namespace zkm37::wire {
namespace {

constexpr size_t kFields = kPropertyHeaderSize;  // where the fields start

}  // namespace

std::array<uint8_t, kGuidSize> GuidBytes(const PropertySetGuid& guid) {
  std::array<uint8_t, kGuidSize> bytes{};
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

std::optional<PropertyHeader> ReadPropertyHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kPropertyHeaderSize) return std::nullopt;
  PropertyHeader header;
  header.set = GuidFromBytes(bytes);
  header.id = LoadLe32(bytes.data() + kGuidSize);
  header.flags = LoadLe32(bytes.data() + kGuidSize + 4);
  return header;
}

void WritePropertyHeader(const PropertyHeader& header, std::span<uint8_t> bytes) {
  const auto guid = GuidBytes(header.set);
  std::copy(guid.begin(), guid.end(), bytes.begin());
  StoreLe32(bytes.data() + kGuidSize, header.id);
  StoreLe32(bytes.data() + kGuidSize + 4, header.flags);
}

std::optional<PropertyBuffer> PropertyBuffer::Read(PropertyLayout layout,
                                                   std::span<const uint8_t> data) {
  if (data.size() < DataSizeOf(layout)) return std::nullopt;
  PropertyBuffer buffer;
  buffer.header = *ReadPropertyHeader(data);
  const uint8_t* fields = data.data() + kFields;
  switch (layout) {
    case PropertyLayout::kProcAmp:
      buffer.value = static_cast<int32_t>(LoadLe32(fields));
      buffer.flags = LoadLe32(fields + 4);
      buffer.capabilities = LoadLe32(fields + 8);
      break;
    case PropertyLayout::kValue:
      buffer.value = static_cast<int32_t>(LoadLe32(fields + 4));
      break;
    case PropertyLayout::kDiagnostics:
      buffer.first = LoadLe32(fields + 4);
      buffer.second = LoadLe32(fields + 8);
      break;
  }
  return buffer;
}

void PropertyBuffer::WriteFields(PropertyLayout layout, std::span<uint8_t> data) const {
  uint8_t* fields = data.data() + kFields;
  std::fill(fields, data.data() + DataSizeOf(layout), uint8_t{0});
  switch (layout) {
    case PropertyLayout::kProcAmp:
      StoreLe32(fields, static_cast<uint32_t>(value));
      StoreLe32(fields + 4, flags);
      StoreLe32(fields + 8, capabilities);
      break;
    case PropertyLayout::kValue:
      StoreLe32(fields + 4, static_cast<uint32_t>(value));
      break;
    case PropertyLayout::kDiagnostics:
      StoreLe32(fields + 4, first);
      StoreLe32(fields + 8, second);
      break;
  }
}

void PropertyBuffer::Write(PropertyLayout layout, std::span<uint8_t> data) const {
  WritePropertyHeader(header, data);
  WriteFields(layout, data);
}

std::vector<uint8_t> PropertyBuffer::RequestPayload(PropertyLayout layout) const {
  std::vector<uint8_t> payload(kPropertyHeaderSize + DataSizeOf(layout), 0);
  WritePropertyHeader(header, payload);
  Write(layout, std::span<uint8_t>(payload).subspan(kPropertyHeaderSize));
  return payload;
}

std::vector<uint8_t> PropertyRequestPayload(const PropertySetGuid& set, uint32_t id, bool isSet,
                                            int32_t value, uint32_t flags) {
  PropertyBuffer buffer;
  buffer.header = {set, id, isSet ? kPropertyFlagSet : kPropertyFlagGet};
  if (isSet) {
    buffer.value = value;
    buffer.flags = flags;
  }
  return buffer.RequestPayload(LayoutOf(set).value_or(PropertyLayout::kValue));
}

}  // namespace zkm37::wire
