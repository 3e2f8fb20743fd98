#include "platform/usbcam/capture_replay.h"

#include <algorithm>
#include <cinttypes>

#include "capture/frame_assembly.h"
#include "capture/settings_table.h"
#include "common/stream_formats.h"
#include "decoder/decoder.h"

namespace zkm37::usbcam {

class StandaloneDriver::NoRegistry final : public registry::Registry {
 public:
  using RegResult = registry::RegResult;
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
  driver_ = std::make_unique<capture::DriverContext>(clock, *registry_, decoder_);
  std::lock_guard lock(driver_->decoderLock);
  if (decoder::DecoderIsOpen()) {
    ok_ = true;
  } else {
    opened_ = ok_ = decoder_.OpenDecoder();
  }
}

StandaloneDriver::~StandaloneDriver() {
  std::lock_guard lock(driver_->decoderLock);
  if (opened_) decoder_.CloseDecoder();
}

class ReplayCamera::NoClassDriver final : public capture::CameraClassDriver {
 public:
  NTSTATUS ControlVendorCommand(capture::VendorDirection, uint8_t, uint16_t, uint16_t,
                                std::span<uint8_t>) override {
    return STATUS_NOT_SUPPORTED;
  }
  NTSTATUS SelectAlternateInterface(capture::InterfaceDescription&) override {
    return STATUS_NOT_SUPPORTED;
  }
};

ReplayCamera::ReplayCamera(capture::DriverContext& driver)
    : classDriver_(std::make_unique<NoClassDriver>()),
      ctx_(std::make_unique<capture::DeviceContext>(driver, *classDriver_)) {}

ReplayCamera::~ReplayCamera() {
  capture::FreeSubstituteFrame(*ctx_);
}

bool PrepareFrameBuilding(capture::DeviceContext& ctx, const CaptureHeader& header,
                          std::string& error) {
  if (std::string why = CheckCaptureHeader(header); !why.empty()) {
    error = "bad capture header: " + why;
    return false;
  }
  // Configuration and initialisation.
  capture::ClearFrameState(ctx);
  if (!capture::AllocateSubstituteFrame(ctx)) {
    error = "out of memory for the substitute frame";
    return false;
  }
  // Bandwidth allocation: the settings as stored, then the stream.
  ctx.settings[capture::kRowFerProbationLength] = header.ferProbationLength;
  ctx.settings[capture::kRowMsToSkipPackets] = header.msToSkipPackets;
  ctx.frames.ferProbationLength = header.ferProbationLength;
  ctx.frames.packetClock.set(header.storedClock);
  capture::PrepareFrameBuilder(ctx, kStreamFormats[header.formatIndex], header.maxPacketSize,
                               header.averageFrameTime);
  // Capture start.
  capture::ResetLinkState(ctx);
  return true;
}

CaptureHeader CaptureHeaderFor(const capture::DeviceContext& ctx, int64_t averageFrameTime) {
  CaptureHeader h;
  h.maxPacketSize = ctx.stream.maxPacketSize;
  h.formatIndex = ctx.stream.format != nullptr
                      ? static_cast<uint32_t>(ctx.stream.format - kStreamFormats.data())
                      : 0;
  h.averageFrameTime = static_cast<uint32_t>(
      std::clamp<int64_t>(averageFrameTime, 1, int64_t{kCaptureMaxFrameTime}));
  h.storedClock = ctx.frames.packetClock.get();
  h.ferProbationLength = ctx.frames.ferProbationLength;
  h.msToSkipPackets = ctx.settings[capture::kRowMsToSkipPackets];
  return h;
}

bool ReplayCamera::Prepare(const CaptureHeader& header, std::string& error) {
  ctx_->decoderSettings = {};
  return PrepareFrameBuilding(*ctx_, header, error);
}

uint32_t ReplayCamera::rawFrameLength() const {
  return ctx_->stream.rawFrameCapacity;
}

bool FeedCaptureRecords(CaptureReader& reader, PacketSource& source, std::string& error,
                        const std::function<void(size_t offset)>& progress) {
  CaptureRecord record;
  uint64_t count = 0;
  while (reader.Next(record, error)) {
    if (progress && ++count % 4096 == 0) progress(record.offset);
    if (record.type == RecordType::kStillRequest) {
      source.RequestStill();
    } else {
      source.Feed(static_cast<usb::UsbStatus>(record.status), record.bytes);
    }
  }
  return error.empty();
}

std::string ReplaySummaryJson(const capture::DeviceContext& ctx,
                              std::span<const RawFrameReport> rawFrames) {
  const capture::FrameCounters& c = ctx.counters;
  std::string out;
  char line[160];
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
  for (const RawFrameReport& r : rawFrames) {
    add("%s\n    {\"packets\": %" PRIu32 ", \"returned\": %" PRIu32
        ", \"delivered\": %s, \"still\": %s}",
        first ? "" : ",", r.packets, r.returned, r.delivered ? "true" : "false",
        r.still ? "true" : "false");
    first = false;
  }
  out += rawFrames.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

}  // namespace zkm37::usbcam
