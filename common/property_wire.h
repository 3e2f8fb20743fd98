// What the capture driver, the daemon, its clients, the tools and the settings
// pages agree on about device property requests: the four sets' GUIDs, their
// property ids and data sizes, the header's flags, the codes the diagnostics
// set reports, and the stream's run states. The buffers themselves are read
// and written by property_buffer.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zkm37::wire {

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

// Every request names its property in a 24-byte header: the set's GUID, the
// property id (u32) and flags (u32: get or set).
inline constexpr size_t kPropertyHeaderSize = 24;
inline constexpr uint32_t kPropertyFlagGet = 1;
inline constexpr uint32_t kPropertyFlagSet = 2;

// The data sizes of the four sets (the 24-byte header and the fields).
inline constexpr uint32_t kProcAmpDataSize = 40;
inline constexpr uint32_t kCustomDataSize = 32;
inline constexpr uint32_t kDiagnosticsDataSize = 40;
inline constexpr uint32_t kCameraControlDataSize = 32;

// The platform's proc-amp property ids this camera offers.
enum ProcAmpId : uint32_t {
  kProcAmpBrightness = 0,
  kProcAmpContrast = 1,
  kProcAmpHue = 2,
  kProcAmpSaturation = 3,
  kProcAmpSharpness = 4,
  kProcAmpWhiteBalance = 7,
};

// A proc-amp property's flags and capabilities.
inline constexpr uint32_t kProcAmpFlagAuto = 1;
inline constexpr uint32_t kProcAmpFlagManual = 2;

// ZkamXCustom: every setting by id, and the save, reload and restore commands.
enum CustomPropertyId : uint32_t {
  CUSTOM_AE_STATE = 0,
  CUSTOM_AWB_STATE = 1,
  CUSTOM_COMPRESSION = 2,
  CUSTOM_SATURATION = 3,
  CUSTOM_EXPOSURE_TARGET = 4,
  CUSTOM_WB_TARGET = 5,
  CUSTOM_SHARPNESS = 8,
  CUSTOM_HUE = 9,
  CUSTOM_GAIN = 10,
  CUSTOM_EXPOSURE_TIME = 11,
  CUSTOM_FLICKER_STATE = 12,
  CUSTOM_FLICKER_FREQ = 13,
  CUSTOM_CONTRAST = 14,
  CUSTOM_GAMMA = 15,
  CUSTOM_SKIP_PACKETS = 16,
  CUSTOM_MAX_PACKET = 17,
  CUSTOM_AEAWB_INTERVAL = 18,
  CUSTOM_AE_PERIOD = 19,
  CUSTOM_AE_PERIOD_FIXED = 20,
  CUSTOM_AWB_PERIOD = 21,
  CUSTOM_AWB_PERIOD_FIXED = 22,
  CUSTOM_DPC = 23,
  CUSTOM_RESTORE_PICTURE = 24,
  CUSTOM_RESTORE_FLICKER = 25,
  CUSTOM_RESTORE_TEST = 26,
  CUSTOM_SAVE = 27,
  CUSTOM_RELOAD = 28,
  CUSTOM_TIMER_TRIGGER = 31,
};

// Camera control: AE and AWB on or off (0 or 1).
enum CameraControlId : uint32_t {
  kCameraControlAutoExposure = 0,
  kCameraControlAutoWhiteBalance = 1,
};

// Diagnostics: two words an id, read only.
enum DiagnosticsId : uint32_t {
  kDiagCounters = 0,
  kDiagPacketError = 1,
  kDiagFrameError = 2,
  kDiagStatusWords = 3,
  kDiagBuildTime = 4,
  kDiagFirmwareState = 5,
  kDiagWhiteBalanceGains = 6,
  kDiagCameraValues = 10,
  kDiagPolicyState = 11,
  kDiagWatchdogError = 12,
};

// Status word B's bit 28: the watchdog record holds an error (reading the
// status words leaves the record as it is; reading id 12 takes it).
inline constexpr uint32_t kStatusBWatchdogErrorBit = 28;

// Watchdog record codes (diagnostics id 12's first word).
inline constexpr uint32_t kWatchdogFillerStorm = 11;  // value: the longest filler run
inline constexpr uint32_t kWatchdogBadFrames = 12;    // value: bad frames in the second
inline constexpr uint32_t kWatchdogNoFrames = 13;     // value 0

// A stream's run state, as a set-state request carries it.
enum class RunState : uint32_t { kStop = 0, kAcquire = 1, kPause = 2, kRun = 3 };

}  // namespace zkm37::wire
