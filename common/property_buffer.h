// The property buffer's codec: the 24-byte header and each set's fields at
// their offsets (all little-endian), the same for the driver that answers a
// request and for everyone who makes one.
//
//   header (24 bytes):                   set GUID, u32 id, u32 flags (1 get, 2 set)
//   proc-amp data (40 bytes):            header, i32 value, u32 flags (1 auto, 2 manual),
//                                        u32 capabilities, u32 unused
//   ZkamXCustom, camera control (32):    header, u32 unused (0), i32 value
//   diagnostics (40):                    header, u32 unused, u32 first word,
//                                        u32 second word, u32 unused
//
// A request to the daemon carries the header, then the data buffer, which
// starts with the same header again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/property_wire.h"

namespace zkm37::wire {

// The GUID's 16 bytes as they appear in a property buffer.
std::array<uint8_t, kGuidSize> GuidBytes(const PropertySetGuid& guid);
// Reads a GUID from the first 16 bytes; `bytes` must hold at least 16.
PropertySetGuid GuidFromBytes(std::span<const uint8_t> bytes);

struct PropertyHeader {
  PropertySetGuid set;
  uint32_t id = 0;
  uint32_t flags = 0;  // kPropertyFlagGet or kPropertyFlagSet

  bool operator==(const PropertyHeader&) const = default;
};

// The header at the start of `bytes`; nullopt when they are shorter than 24.
std::optional<PropertyHeader> ReadPropertyHeader(std::span<const uint8_t> bytes);
// Writes the header into the first 24 bytes; `bytes` must hold them.
void WritePropertyHeader(const PropertyHeader& header, std::span<uint8_t> bytes);

// Which fields follow the header.
enum class PropertyLayout : uint8_t { kProcAmp, kValue, kDiagnostics };
// The layout of a set; nullopt for a set the camera does not answer.
constexpr std::optional<PropertyLayout> LayoutOf(const PropertySetGuid& set) {
  if (set == kPropSetVideoProcAmp) return PropertyLayout::kProcAmp;
  if (set == kPropSetZkamXCustom || set == kPropSetCameraControl) return PropertyLayout::kValue;
  if (set == kPropSetDiagnostics) return PropertyLayout::kDiagnostics;
  return std::nullopt;
}
// The data size of a layout: 40, 32 or 40.
constexpr uint32_t DataSizeOf(PropertyLayout layout) {
  switch (layout) {
    case PropertyLayout::kProcAmp:
      return kProcAmpDataSize;
    case PropertyLayout::kValue:
      return kCustomDataSize;
    case PropertyLayout::kDiagnostics:
      return kDiagnosticsDataSize;
  }
  return kProcAmpDataSize;
}

// One property's data buffer, read or to be written. Only the fields of the
// buffer's layout are on the wire; the others stay 0.
struct PropertyBuffer {
  PropertyHeader header;
  int32_t value = 0;          // proc-amp: offset 24; ZkamXCustom, camera control: offset 28
  uint32_t flags = 0;         // proc-amp: offset 28
  uint32_t capabilities = 0;  // proc-amp: offset 32
  uint32_t first = 0;         // diagnostics: offset 28
  uint32_t second = 0;        // diagnostics: offset 32

  // The header and the fields; nullopt when `data` is shorter than the
  // layout's data size.
  static std::optional<PropertyBuffer> Read(PropertyLayout layout, std::span<const uint8_t> data);
  // Writes the header and the fields (unused words 0) into the first
  // DataSizeOf(layout) bytes of `data`, which must hold them.
  void Write(PropertyLayout layout, std::span<uint8_t> data) const;
  // Writes the fields alone, leaving the header's bytes as they are.
  void WriteFields(PropertyLayout layout, std::span<uint8_t> data) const;
  // The payload of a request to the daemon: the header, then the data buffer.
  std::vector<uint8_t> RequestPayload(PropertyLayout layout) const;
};

// The payload of a get or a set of property `id` of `set`, one of the four
// sets: a set carries `value` and, for proc-amp, `flags`.
std::vector<uint8_t> PropertyRequestPayload(const PropertySetGuid& set, uint32_t id, bool isSet,
                                            int32_t value = 0, uint32_t flags = 0);

}  // namespace zkm37::wire
