// The diagnostics property set: counters since the last read, the first-error
// records, the two status words, the build time, the firmware state, the
// camera's own diagnostic values and the bandwidth policy's state word.
//
// Each id answers two 32-bit words. Reads are not synchronised with the packet
// path: a counter may be one step behind, and reading a record races only
// with its first writer.
#pragma once

#include <cstdint>

#include "capture/device_context.h"
#include "capture/property_tables.h"
#include "common/status.h"

namespace zkm37::capture {

// The ids (DiagnosticsId) are in kDiagnosticsProperties.

struct DiagnosticsWords {
  uint32_t first = 0;
  uint32_t second = 0;
};

// Reads one id. Reading the counters (id 0) or a record (ids 1, 2, 12) resets
// what it reports. Ids 7 to 9 answer zeros; ids from 13 give
// STATUS_NOT_SUPPORTED. Id 10's status is that of the camera's 0x0E answer.
NTSTATUS ReadDiagnostics(DeviceContext& ctx, uint32_t id, DiagnosticsWords& words);

// Status word A: bit 0 the frame error record holds an error, bit 1 the packet
// error record; bits 2-11 the pipe's maximum packet size now (that of the
// current alternate setting), 12-21 the gate period, 22-31 the decode width
// (each field its low bits).
uint32_t StatusWordA(const DeviceContext& ctx);

// Output codes of status word B.
inline constexpr uint32_t kOutputI420 = 1;
inline constexpr uint32_t kOutputNone = 2;  // no stream format yet
inline constexpr uint32_t kOutputIyuv = 3;
inline constexpr uint32_t kOutputOther = 4;
inline constexpr uint32_t kFourccIyuv = 0x56555949;  // "IYUV"

// Status word B: bits 0-8 the decode height, 9-15 the alternate setting,
// 16-19 the device state (the link state while streaming), 20-21 the FER mode,
// 22-27 bandwidth allocations (modulo 64), bit 28 the watchdog record holds an
// error, 29-31 the output code.
uint32_t StatusWordB(const DeviceContext& ctx);

// When the driver was built, from the compiler's date ("Mmm dd yyyy") and time
// ("hh:mm:ss"). Fields the text does not give are 0.
struct BuildTime {
  uint32_t year = 0;
  uint32_t month = 0;  // 1 = January
  uint32_t day = 0;
  uint32_t hour = 0;
  uint32_t minute = 0;
};
BuildTime ParseBuildTime(const char* date, const char* time);
BuildTime DriverBuildTime();

// Id 4's words: month, day, hour and minute in bytes 0 to 3; the year.
DiagnosticsWords BuildTimeWords(const BuildTime& built);

}  // namespace zkm37::capture
