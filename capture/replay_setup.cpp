/*
 * Moves frame-building state between a camera's DeviceContext and the StreamState kept with a
 * packet capture, and reports what a replay did. StreamStateOf reads the state out. PrepareReplay
 * checks such a state and then applies it in a fixed order: clear, allocate, settings, frame
 * builder, link. StandaloneDriver supplies the driver context for a process that only replays,
 * with ok() telling whether the decoder is available. Once packets have run, ReplayCountsOf and
 * ReplaySummaryJson read the counters and change nothing.
 */
#include "capture/replay_setup.h"

#include <cinttypes>
#include <cstdio>
#include <utility>
#include <vector>

#include "capture/frame_assembly.h"
#include "capture/settings_table.h"
#include "common/stream_formats.h"
#include "decoder/decoder.h"

namespace zkm37::capture {
namespace {

// The largest packet any alternate setting of the camera carries.
constexpr uint32_t kLargestPacket = 1023;

// The downcast is unchecked, so `device` must really be a DeviceContext.
const DeviceContext& Ctx(const camclass::MinidriverDevice& device) {
  return static_cast<const DeviceContext&>(device);
}

// Empty when `state`'s values are ones the driver can hold.
std::string CheckReplayState(const camclass::StreamState& state, uint32_t averageFrameTime) {
  // Both limits are also spelled out in the message text, here and for the format index, so a
  // changed constant needs its message changed too.
  if (state.maxPacketSize == 0 || state.maxPacketSize > kLargestPacket) {
    return "packet size " + std::to_string(state.maxPacketSize) + " is not 1 to 1023";
  }
  if (state.formatIndex >= kStreamFormatCount) {
    return "format index " + std::to_string(state.formatIndex) + " is not 0 to 5";
  }
  if (averageFrameTime == 0) return "average frame time 0 is not a frame time";
  // The two settings share one check against their rows of the settings table; the row decides
  // which field of `state` is read.
  for (const auto row : {kRowFerProbationLength, kRowMsToSkipPackets}) {
    const SettingInfo& info = kSettingsTable[row];
    const uint32_t value =
        row == kRowMsToSkipPackets ? state.msToSkipPackets : state.ferProbationLength;
    // The table's limits are signed and the captured values are not. The casts suit rows whose
    // minimum is not negative, which a row added to this loop must also meet.
    if (value < static_cast<uint32_t>(info.minimum) ||
        value > static_cast<uint32_t>(info.maximum)) {
      return "\"" + std::string(info.name) + "\" " + std::to_string(value) + " is not " +
             std::to_string(info.minimum) + " to " + std::to_string(info.maximum);
    }
  }
  return {};
}

}  // namespace

camclass::StreamState StreamStateOf(const DeviceContext& ctx) {
  camclass::StreamState s;
  const StreamFormat* format = ctx.stream.format;
  s.prepared = format != nullptr;
  if (format != nullptr) {
    // The index is the distance from the start of kStreamFormats, so `format` must point into that
    // array: its third element gives 2. PrepareReplay uses the same number to find the format
    // again.
    s.formatIndex = static_cast<uint32_t>(format - kStreamFormats.data());
    s.pictureSize = format->imageSize;
    s.pictureWidth = format->outputWidth;
    s.pictureHeight = format->outputHeight;
  }
  s.maxPacketSize = ctx.stream.maxPacketSize;
  s.rawFrameLength = ctx.stream.rawFrameCapacity;
  s.packetClock = ctx.frames.packetClock.get();
  s.ferProbationLength = ctx.frames.ferProbationLength;
  // Read from the settings, while the probation length comes from the frame state; PrepareReplay
  // writes that one to both places.
  s.msToSkipPackets = ctx.settings[kRowMsToSkipPackets];
  s.stillPending = ctx.frames.stillPending.get();
  return s;
}

bool PrepareReplay(DeviceContext& ctx, const camclass::StreamState& state,
                   uint32_t averageFrameTime, std::string& error) {
  // Checked before anything in `ctx` changes, so a refused state leaves the camera as it was. It
  // also keeps the kStreamFormats index below in range.
  if (std::string why = CheckReplayState(state, averageFrameTime); !why.empty()) {
    error = "bad capture header: " + why;
    return false;
  }
  // Configuration and initialisation.
  ClearFrameState(ctx);
  // A failure here returns with the frame state already cleared.
  if (!AllocateSubstituteFrame(ctx)) {
    error = "out of memory for the substitute frame";
    return false;
  }
  // Bandwidth allocation: the settings as stored, then the stream.
  ctx.settings[kRowFerProbationLength] = state.ferProbationLength;
  ctx.settings[kRowMsToSkipPackets] = state.msToSkipPackets;
  ctx.frames.ferProbationLength = state.ferProbationLength;
  // Set after ClearFrameState, which would otherwise clear it, and before the frame builder is
  // prepared.
  ctx.frames.packetClock.set(state.packetClock);
  PrepareFrameBuilder(ctx, kStreamFormats[state.formatIndex], state.maxPacketSize,
                      averageFrameTime);
  // Capture start.
  ResetLinkState(ctx);
  return true;
}

class StandaloneDriver::NoRegistry final : public registry::Registry {
 public:
  using RegResult = registry::RegResult;
  // Reports the value as missing and leaves the output argument untouched, so a caller must go by
  // the result.
  RegResult QueryDword(std::string_view, std::string_view, uint32_t&) override {
    return RegResult::kNotFound;
  }
  RegResult WriteDword(std::string_view, std::string_view, uint32_t) override {
    return RegResult::kIoError;
  }
  RegResult WriteString(std::string_view, std::string_view, std::string_view) override {
    return RegResult::kIoError;
  }
  RegResult WriteBinary(std::string_view, std::string_view, const std::vector<uint8_t>&) override {
    return RegResult::kIoError;
  }
  RegResult DeleteValue(std::string_view, std::string_view) override {
    return RegResult::kNotFound;
  }
  RegResult DeleteKey(std::string_view) override { return RegResult::kNotFound; }
  RegResult ListKey(std::string_view, std::vector<std::string>&,
                    std::vector<registry::Value>&) override {
    return RegResult::kNotFound;
  }
};

StandaloneDriver::StandaloneDriver(kernel::Clock& clock)
    : registry_(std::make_unique<NoRegistry>()) {
  // The context is built from the registry and the decoder, which are declared before it and so
  // are destroyed after it.
  driver_ = std::make_unique<DriverContext>(clock, *registry_, decoder_);
  std::lock_guard lock(driver_->decoderLock);
  // A decoder that is already open is used but not owned: `opened_` stays false and the destructor
  // leaves it open.
  if (decoder::DecoderIsOpen()) {
    ok_ = true;
  } else {
    opened_ = ok_ = decoder_.OpenDecoder();
  }
}

StandaloneDriver::~StandaloneDriver() {
  std::lock_guard lock(driver_->decoderLock);
  // The lock is released at the end of this body, before `driver_`, which holds the mutex, is
  // destroyed.
  if (opened_) decoder_.CloseDecoder();
}

ReplayCounts ReplayCountsOf(const camclass::MinidriverDevice& device) {
  const FrameCounters& c = Ctx(device).counters;
  // Positional: the order must follow ReplayCounts, whose fields share one type, so a swap would
  // still compile.
  return {c.framesDelivered.get(), c.badFrames.get(), c.packetErrors.get()};
}

std::string ReplaySummaryJson(const camclass::MinidriverDevice& device,
                              std::span<const camclass::RawFrameReport> rawFrames) {
  const DeviceContext& ctx = Ctx(device);
  const FrameCounters& c = ctx.counters;
  std::string out;
  // snprintf cuts longer text silently. The longest line, a raw frame entry with ten-digit
  // numbers, takes 89 characters; check the size when adding fields.
  char line[160];
  // Values travel through C varargs, so each must have exactly the type its format names; hence
  // the cast of the FER mode below.
  auto add = [&](const char* format, auto... values) {
    std::snprintf(line, sizeof line, format, values...);
    out += line;
  };
  out += "{\n  \"counters\": {";
  const std::pair<const char*, uint32_t> counters[] = {
      {"packet_errors", c.packetErrors.get()},
      {"packets_accepted", c.packetsAccepted.get()},
      {"frames_started", c.framesStarted.get()},
      {"raw_frames", c.rawFrames.get()},
      {"frames_delivered", c.framesDelivered.get()},
      {"bad_frames", c.badFrames.get()},
      {"filler_run", c.fillerRun.get()},
      {"max_filler_run", c.maxFillerRun.get()}};
  bool first = true;
  for (const auto& [name, value] : counters) {
    add("%s\"%s\": %" PRIu32, first ? "" : ", ", name, value);
    first = false;
  }
  out += "},\n";
  add("  \"packet_error\": [%" PRIu32 ", %" PRIu32 "],\n", ctx.packetErrorRecord.code(),
      ctx.packetErrorRecord.value());
  add("  \"frame_error\": [%" PRIu32 ", %" PRIu32 "],\n", ctx.frameErrorRecord.code(),
      ctx.frameErrorRecord.value());
  add("  \"fer_mode\": %" PRIu32 ",\n", static_cast<uint32_t>(ctx.frames.ferMode.get()));
  add("  \"packet_clock\": %" PRIu32 ",\n", ctx.frames.packetClock.get());
  out += "  \"raw_frames\": [";
  first = true;
  for (const camclass::RawFrameReport& r : rawFrames) {
    add("%s\n    {\"packets\": %" PRIu32 ", \"returned\": %" PRIu32
        ", \"delivered\": %s, \"still\": %s}",
        first ? "" : ",", r.packets, r.returned, r.delivered ? "true" : "false",
        r.still ? "true" : "false");
    first = false;
  }
  // Without raw frames the array closes on its own line as []; otherwise the bracket goes on a new
  // line.
  out += rawFrames.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

}  // namespace zkm37::capture
