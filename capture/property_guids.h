// The property sets the capture device answers, by GUID.
//
// The standard video proc-amp set is the platform's; the three private sets
// are this product's own. The settings pages use ZkamXCustom and must take its
// value from here, so that the driver and the pages always agree.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zkm37::capture {

// A GUID as the platform lays it out: 32-bit, two 16-bit fields, eight bytes,
// the three numbers little-endian on the wire (16 bytes).
struct PropertySetGuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  friend constexpr bool operator==(const PropertySetGuid&, const PropertySetGuid&) = default;
};

inline constexpr size_t kGuidSize = 16;

// The GUID's 16 bytes as they appear in a property buffer.
std::array<uint8_t, kGuidSize> GuidBytes(const PropertySetGuid& guid);
// Reads a GUID from the first 16 bytes; `bytes` must hold at least 16.
PropertySetGuid GuidFromBytes(std::span<const uint8_t> bytes);

// PROPSETID_VIDCAP_VIDEOPROCAMP {C6E13360-30AC-11D0-A18C-00A0C9118956}
inline constexpr PropertySetGuid kPropSetVideoProcAmp = {
    0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};

// ZkamXCustom {D34766F1-C2E3-45FE-B06F-265BD494611E}: every setting by id, and
// the save, reload and restore-defaults commands.
inline constexpr PropertySetGuid kPropSetZkamXCustom = {
    0xD34766F1, 0xC2E3, 0x45FE, {0xB0, 0x6F, 0x26, 0x5B, 0xD4, 0x94, 0x61, 0x1E}};

// Diagnostics {2F670AEA-BEF6-4FDE-ACF4-F4B9FE2B0974}: counters, error records
// and status words, read only.
inline constexpr PropertySetGuid kPropSetDiagnostics = {
    0x2F670AEA, 0xBEF6, 0x4FDE, {0xAC, 0xF4, 0xF4, 0xB9, 0xFE, 0x2B, 0x09, 0x74}};

// Camera control {A28DE2B7-71C4-43E1-96D3-88995E90982E}: AE and AWB on or off.
inline constexpr PropertySetGuid kPropSetCameraControl = {
    0xA28DE2B7, 0x71C4, 0x43E1, {0x96, 0xD3, 0x88, 0x99, 0x5E, 0x90, 0x98, 0x2E}};

}  // namespace zkm37::capture
