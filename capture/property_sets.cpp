/*
 * Routes a property request to the code behind its property set and packs the answer.
 * HandlePropertyRequest checks the header, the set, the property with its direction, and the
 * buffer size, in that order. Only then does it call a helper, which reads or writes the fields
 * behind the header without checking sizes again. Each set has its own field layout, and the
 * helpers report the bytes answered through transferred.
 */
#include "capture/property_sets.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "capture/custom_properties.h"
#include "capture/diagnostics.h"
#include "capture/proc_amp.h"
#include "capture/property_guids.h"
#include "common/byte_io.h"

namespace zkm37::capture {

namespace {

// Returns a pointer into kPropertySets, or null when no set has this GUID.
const PropertySetEntry* FindSet(const PropertySetGuid& guid) {
  for (const PropertySetEntry& set : kPropertySets) {
    if (set.guid == guid) return &set;
  }
  return nullptr;
}

int32_t LoadI32(const uint8_t* p) {
  return static_cast<int32_t>(LoadLe32(p));
}

NTSTATUS ProcAmpRequest(DeviceContext& ctx, bool set, uint32_t id, std::span<uint8_t> data,
                        uint32_t& transferred) {
  uint8_t* fields = data.data() + kPropertyHeaderSize;
  if (set) {
    // A set reads only the first two fields, the value and the flags; the capabilities are filled
    // in by a get alone.
    const NTSTATUS status = SetProcAmp(ctx, id, LoadI32(fields), LoadLe32(fields + 4));
    transferred = NT_SUCCESS(status) ? kProcAmpDataSize : 0;
    return status;
  }
  ProcAmpValue value;
  const NTSTATUS status = GetProcAmp(ctx, id, value);
  StoreLe32(fields, static_cast<uint32_t>(value.value));
  StoreLe32(fields + 4, value.flags);
  StoreLe32(fields + 8, value.capabilities);
  StoreLe32(fields + 12, 0);
  transferred = kProcAmpDataSize;
  return status;
}

// ZkamXCustom and camera control share one layout: 0, then the value.
template <typename Get, typename Set>
NTSTATUS ValueRequest(DeviceContext& ctx, bool set, uint32_t id, std::span<uint8_t> data,
                      uint32_t& transferred, Get get, Set put) {
  uint8_t* fields = data.data() + kPropertyHeaderSize;
  // The first word is ignored on a set, and transferred stays at the 0 given by the caller.
  if (set) return put(ctx, id, LoadI32(fields + 4));
  int32_t value = 0;
  const NTSTATUS status = get(ctx, id, value);
  StoreLe32(fields, 0);
  StoreLe32(fields + 4, static_cast<uint32_t>(value));
  transferred = kCustomDataSize;
  return status;
}

// There is no direction parameter, so a set request has to be refused by the property table before
// this point.
NTSTATUS DiagnosticsRequest(DeviceContext& ctx, uint32_t id, std::span<uint8_t> data,
                            uint32_t& transferred) {
  DiagnosticsWords words;
  const NTSTATUS status = ReadDiagnostics(ctx, id, words);
  uint8_t* fields = data.data() + kPropertyHeaderSize;
  StoreLe32(fields, 0);
  StoreLe32(fields + 4, words.first);
  StoreLe32(fields + 8, words.second);
  StoreLe32(fields + 12, 0);
  transferred = NT_SUCCESS(status) ? kDiagnosticsDataSize : 0;
  return status;
}

}  // namespace

NTSTATUS HandlePropertyRequest(DeviceContext& ctx, PropertyRequest& request) {
  const std::span<const uint8_t> property = request.property;
  const std::span<uint8_t> data = request.data;
  const bool set = request.set;
  uint32_t& transferred = request.transferred;
  // Cleared first so that each early return below reports no bytes.
  transferred = 0;
  // This must come before the GUID is read from bytes 0..15 and the id from bytes 16..19, as
  // neither read checks the length.
  if (property.size() < kPropertyHeaderSize) return STATUS_INVALID_PARAMETER;
  const PropertySetEntry* info = FindSet(GuidFromBytes(property));
  if (info == nullptr) return STATUS_NOT_SUPPORTED;
  const uint32_t id = LoadLe32(property.data() + kGuidSize);
  // What the set does not declare is refused before it reaches the handler.
  const std::optional<size_t> entry = FindProperty(info->properties, id);
  if (!entry || !Declared(info->properties[*entry], set)) return STATUS_NOT_SUPPORTED;
  // The set's dataSize has to cover the header as well as the fields, because the copy below and
  // the helpers rely on this one check.
  if (data.size() < info->dataSize) return STATUS_BUFFER_TOO_SMALL;

  // On a set the buffer holds the caller's input and its header area is left alone. memmove allows
  // the two buffers to overlap, and the id has already been read by now.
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
  // Reached only if a table entry has a kind with no case above.
  return STATUS_NOT_SUPPORTED;
}

}  // namespace zkm37::capture
