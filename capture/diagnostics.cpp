/*
 * Answers each diagnostics id with a pair of 32-bit words. ReadDiagnostics zeroes the pair and
 * dispatches on the id. Most answers come from the camera's context: counter differences against a
 * stored snapshot, records that are emptied as they are read, and status fields that are only
 * looked at. The white balance gains and the camera values are instead fetched by requests to the
 * camera while the caller waits. Because the counters and records change when read, two readers of
 * the same camera would each see only part of what happened.
 */
#include "capture/diagnostics.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "capture/camera_commands.h"
#include "capture/camera_protocol.h"
#include "capture/firmware_bank.h"
#include "common/byte_io.h"

namespace zkm37::capture {

namespace {

constexpr uint16_t kCameraValueIndex = 0x18;  // the 0x0E request's index

// Masks before shifting, so an oversized value loses its high bits instead of spilling into the
// neighbouring field. The width must stay below 32, since shifting 1u by 32 is undefined.
uint32_t Field(uint32_t value, uint32_t bits, uint32_t shift) {
  return (value & ((1u << bits) - 1)) << shift;
}

// Unsigned subtraction keeps each difference right when a counter wraps past 2^32. Each field then
// holds the difference modulo its width, so a reader must poll often enough: 300 new frames in an
// 8-bit field show as 44.
DiagnosticsWords ReadCounters(DeviceContext& ctx) {
  const FrameCounters& c = ctx.counters;
  DiagnosticsSnapshot now;
  now.packetsAccepted = c.packetsAccepted.get();
  now.framesStarted = c.framesStarted.get();
  now.rawFrames = c.rawFrames.get();
  now.framesDelivered = c.framesDelivered.get();
  now.packetClock = ctx.frames.packetClock.get();
  const DiagnosticsSnapshot& last = ctx.diagnosticsSnapshot;
  // This is a peak, not a running total, so it is taken and zeroed in one exchange and has no
  // place in the snapshot. The cap at 255 keeps it inside the low byte, as it is merged below
  // without Field.
  const uint32_t longestRun = std::min<uint32_t>(ctx.counters.maxFillerRun.Exchange(0), 255);

  DiagnosticsWords words;
  words.first = Field(now.packetsAccepted - last.packetsAccepted, 16, 16) |
                Field(now.packetClock - last.packetClock, 16, 0);
  words.second = Field(now.rawFrames - last.rawFrames, 8, 24) |
                 Field(now.framesDelivered - last.framesDelivered, 8, 16) |
                 Field(now.framesStarted - last.framesStarted, 8, 8) | longestRun;
  // Stores the values reported above rather than reading the counters again, so packets that
  // arrive during the read are counted in the next one.
  ctx.diagnosticsSnapshot = now;
  return words;
}

DiagnosticsWords TakeRecord(ErrorRecord& record) {
  const auto [code, value] = record.Take();
  return {code, value};
}

// A 16-bit IN request's answer; 0 when the camera does not answer.
NTSTATUS ReadCameraValue(DeviceContext& ctx, uint8_t request, uint16_t index, uint32_t& value) {
  std::array<uint8_t, 2> bytes{};
  const NTSTATUS status = SendVendorRequest(ctx, VendorDirection::kIn, request, 0, index, bytes);
  value = NT_SUCCESS(status) ? LoadLe16(bytes.data()) : 0;
  return status;
}

uint32_t AlternateSetting(const DeviceContext& ctx) {
  return ctx.bandwidth.alternateSetting;
}

// The format must be tested first: fourcc starts as I420, so a camera without a format would
// otherwise report that output.
uint32_t OutputCode(const StreamSetup& stream) {
  if (stream.format == nullptr) return kOutputNone;
  if (stream.fourcc == kFourccI420) return kOutputI420;
  if (stream.fourcc == kFourccIyuv) return kOutputIyuv;
  return kOutputOther;
}

// Any character other than a digit or a blank makes the whole result 0, not just the part after
// it. The caller must make sure that count characters can be read.
uint32_t Digits(const char* text, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[i];
    if (c == ' ') continue;  // the compiler pads single-digit days with a blank
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

uint32_t StatusWordA(const DeviceContext& ctx) {
  const uint32_t decodeWidth = ctx.stream.format ? ctx.stream.format->decodeWidth : 0;
  return Field(ctx.frameErrorRecord.holdsError() ? 1 : 0, 1, 0) |
         Field(ctx.packetErrorRecord.holdsError() ? 1 : 0, 1, 1) |
         Field(ctx.bandwidth.packetSize, 10, 2) | Field(ctx.frames.gate.period(), 10, 12) |
         Field(decodeWidth, 10, 22);
}

uint32_t StatusWordB(const DeviceContext& ctx) {
  const uint32_t decodeHeight = ctx.stream.format ? ctx.stream.format->decodeHeight : 0;
  const DeviceState state = ctx.deviceState.get();
  // The link states are numbered 9 to 11, above every device state, so a reader can tell which of
  // the two the shared field holds. StateStreaming itself, 5, therefore never appears.
  const uint32_t shownState =
      state == StateStreaming ? static_cast<uint32_t>(ctx.frames.linkState.get()) : state;
  return Field(decodeHeight, 9, 0) | Field(AlternateSetting(ctx), 7, 9) | Field(shownState, 4, 16) |
         Field(ctx.frames.ferMode.get(), 2, 20) | Field(ctx.bandwidth.allocations.get(), 6, 22) |
         Field(ctx.watchdogErrorRecord.holdsError() ? 1 : 0, 1, kStatusBWatchdogErrorBit) |
         Field(OutputCode(ctx.stream), 3, 29);
}

BuildTime ParseBuildTime(const char* date, const char* time) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  BuildTime built;
  // The exact length is checked before the fixed offsets below are used. Date and time are tested
  // separately, so a bad one leaves its own fields 0 and the other is still parsed.
  if (date != nullptr && std::strlen(date) == 11) {
    for (size_t m = 0; m < kMonths.size(); ++m) {
      if (std::strncmp(date, kMonths[m], 3) == 0) built.month = static_cast<uint32_t>(m + 1);
    }
    built.day = Digits(date + 4, 2);
    built.year = Digits(date + 7, 4);
  }
  if (time != nullptr && std::strlen(time) == 8) {
    built.hour = Digits(time, 2);
    built.minute = Digits(time + 3, 2);
  }
  return built;
}

// The compiler expands both macros when it compiles this source, so rebuilding other sources alone
// leaves the reported time unchanged.
BuildTime DriverBuildTime() {
  return ParseBuildTime(__DATE__, __TIME__);
}

DiagnosticsWords BuildTimeWords(const BuildTime& built) {
  return {Field(built.month, 8, 0) | Field(built.day, 8, 8) | Field(built.hour, 8, 16) |
              Field(built.minute, 8, 24),
          Field(built.year, 16, 0)};
}

NTSTATUS ReadDiagnostics(DeviceContext& ctx, uint32_t id, DiagnosticsWords& words) {
  words = {};
  const auto& shadow = ctx.firmware.slot;
  switch (id) {
    case kDiagCounters:
      words = ReadCounters(ctx);
      return STATUS_SUCCESS;
    case kDiagPacketError:
      words = TakeRecord(ctx.packetErrorRecord);
      return STATUS_SUCCESS;
    case kDiagFrameError:
      words = TakeRecord(ctx.frameErrorRecord);
      return STATUS_SUCCESS;
    case kDiagStatusWords:
      words = {StatusWordA(ctx), StatusWordB(ctx)};
      return STATUS_SUCCESS;
    case kDiagBuildTime:
      words = BuildTimeWords(DriverBuildTime());
      return STATUS_SUCCESS;
    case kDiagFirmwareState:
      words = {static_cast<uint32_t>(shadow[kSlotGain]) << 16 | shadow[kSlotExposureTime],
               shadow[kSlotAeawbSwitch]};
      return STATUS_SUCCESS;
    case kDiagWhiteBalanceGains: {
      // Live from the camera; the shadows are not touched.
      uint16_t red = 0;
      uint16_t blue = 0;
      // Both statuses are dropped, so this id reports success even when the camera does not
      // answer.
      Ignore(ReadFirmwareSlot(ctx, kSlotRedGain, red));
      Ignore(ReadFirmwareSlot(ctx, kSlotBlueGain, blue));
      words.first = static_cast<uint32_t>(blue) << 16 | red;
      return STATUS_SUCCESS;
    }
    case 7:
    case 8:
    case 9:
      return STATUS_SUCCESS;
    case kDiagCameraValues:
      // A failure here shows only as a zero first word; the second request is still sent and alone
      // decides the status.
      Ignore(ReadCameraValue(ctx, kRequestDiagnosticFF, 0, words.first));
      return ReadCameraValue(ctx, kRequestDiagnostic0E, kCameraValueIndex, words.second);
    case kDiagPolicyState:
      words.first = ctx.bandwidth.policy ? ctx.bandwidth.policy->PolicyState() : 0;
      return STATUS_SUCCESS;
    case kDiagWatchdogError:
      words = TakeRecord(ctx.watchdogErrorRecord);
      return STATUS_SUCCESS;
    default:
      return STATUS_NOT_SUPPORTED;
  }
}

}  // namespace zkm37::capture
