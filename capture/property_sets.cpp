#include "capture/property_sets.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "capture/custom_properties.h"
#include "capture/diagnostics.h"
#include "capture/proc_amp.h"
#include "common/property_buffer.h"

namespace zkm37::capture {

namespace {

// Returns a pointer into kPropertySets, or null when no set has this GUID.
const PropertySetEntry* FindSet(const PropertySetGuid& guid) {
  for (const PropertySetEntry& set : kPropertySets) {
    if (set.guid == guid) return &set;
  }
  return nullptr;
}

NTSTATUS ProcAmpRequest(DeviceContext& ctx, bool set, uint32_t id, std::span<uint8_t> data,
                        uint32_t& transferred) {
  if (set) {
    const PropertyBuffer in = *PropertyBuffer::Read(PropertyLayout::kProcAmp, data);
    const NTSTATUS status = SetProcAmp(ctx, id, in.value, in.flags);
    transferred = NT_SUCCESS(status) ? kProcAmpDataSize : 0;
    return status;
  }
  ProcAmpValue value;
  const NTSTATUS status = GetProcAmp(ctx, id, value);
  PropertyBuffer out;
  out.value = value.value;
  out.flags = value.flags;
  out.capabilities = value.capabilities;
  out.WriteFields(PropertyLayout::kProcAmp, data);
  transferred = kProcAmpDataSize;
  return status;
}

// ZkamXCustom and camera control share one layout: 0, then the value.
template <typename Get, typename Set>
NTSTATUS ValueRequest(DeviceContext& ctx, bool set, uint32_t id, std::span<uint8_t> data,
                      uint32_t& transferred, Get get, Set put) {
  if (set) return put(ctx, id, PropertyBuffer::Read(PropertyLayout::kValue, data)->value);
  PropertyBuffer out;
  const NTSTATUS status = get(ctx, id, out.value);
  out.WriteFields(PropertyLayout::kValue, data);
  transferred = kCustomDataSize;
  return status;
}

NTSTATUS DiagnosticsRequest(DeviceContext& ctx, uint32_t id, std::span<uint8_t> data,
                            uint32_t& transferred) {
  DiagnosticsWords words;
  const NTSTATUS status = ReadDiagnostics(ctx, id, words);
  PropertyBuffer out;
  out.first = words.first;
  out.second = words.second;
  out.WriteFields(PropertyLayout::kDiagnostics, data);
  transferred = NT_SUCCESS(status) ? kDiagnosticsDataSize : 0;
  return status;
}

}  // namespace

NTSTATUS HandlePropertyRequest(DeviceContext& ctx, PropertyRequest& request) {
  const std::span<const uint8_t> property = request.property;
  const std::span<uint8_t> data = request.data;
  const bool set = request.set;
  uint32_t& transferred = request.transferred;
  transferred = 0;
  const std::optional<PropertyHeader> header = ReadPropertyHeader(property);
  if (!header) return STATUS_INVALID_PARAMETER;
  const PropertySetEntry* info = FindSet(header->set);
  if (info == nullptr) return STATUS_NOT_SUPPORTED;
  const uint32_t id = header->id;
  // What the set does not declare is refused before it reaches the handler.
  const std::optional<size_t> entry = FindProperty(info->properties, id);
  if (!entry || !Declared(info->properties[*entry], set)) return STATUS_NOT_SUPPORTED;
  if (data.size() < info->dataSize) return STATUS_BUFFER_TOO_SMALL;

  if (!set) {
    // The answer carries the request's header, then the property's fields.
    std::memmove(data.data(), property.data(), kPropertyHeaderSize);
  }
  switch (info->kind) {
    case PropertySetKind::kProcAmp:
      return ProcAmpRequest(ctx, set, id, data, transferred);
    case PropertySetKind::kCustom:
      return ValueRequest(ctx, set, id, data, transferred, GetCustomProperty, SetCustomProperty);
    case PropertySetKind::kDiagnostics:
      return DiagnosticsRequest(ctx, id, data, transferred);
    case PropertySetKind::kCameraControl:
      return ValueRequest(ctx, set, id, data, transferred, GetCameraControl, SetCameraControl);
  }
  return STATUS_NOT_SUPPORTED;
}

}  // namespace zkm37::capture
