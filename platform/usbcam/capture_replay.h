// Replaying a packet capture through the driver's frame assembly and decoder,
// and recording one from a live packet source.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "capture/camera_class_driver.h"
#include "capture/device_context.h"
#include "capture/video_decoder.h"
#include "platform/kernel/clock.h"
#include "platform/usbcam/packet_capture.h"
#include "platform/usbcam/packet_source.h"

namespace zkm37::usbcam {

// Writes what a packet source takes into a capture file.
class CaptureRecorder final : public PacketRecorder {
 public:
  explicit CaptureRecorder(std::FILE* out) : writer_(out) {}
  explicit CaptureRecorder(CaptureWriter::Sink sink) : writer_(std::move(sink)) {}
  bool WriteHeader(const CaptureHeader& header) { return writer_.WriteHeader(header); }
  void RecordPacket(usb::UsbStatus status, std::span<const uint8_t> bytes) override {
    writer_.WritePacket(static_cast<uint32_t>(status), bytes);
    ++packets_;
  }
  void RecordStillRequest() override { writer_.WriteStillRequest(); }
  bool ok() const { return writer_.ok(); }
  uint64_t packets() const { return packets_; }

 private:
  CaptureWriter writer_;
  uint64_t packets_ = 0;
};

// The driver-wide context of a process that only replays: the shared decoder
// (opened here unless already open), no registry (every query fails, every
// write is refused) and the given clock.
class StandaloneDriver {
 public:
  explicit StandaloneDriver(kernel::Clock& clock = kernel::SystemClock());
  ~StandaloneDriver();
  StandaloneDriver(const StandaloneDriver&) = delete;
  StandaloneDriver& operator=(const StandaloneDriver&) = delete;

  // False when the decoder could not be opened (out of memory).
  bool ok() const { return ok_; }
  capture::DriverContext& context() { return *driver_; }

 private:
  class NoRegistry;
  std::unique_ptr<NoRegistry> registry_;
  capture::SharedVideoDecoder decoder_;
  std::unique_ptr<capture::DriverContext> driver_;
  bool opened_ = false;
  bool ok_ = false;
};

// Sets up one camera's frame building as configuration, bandwidth allocation
// for `header`'s stream and capture start leave it: the frame state cleared
// (the frame in progress at the start is discarded), the substitute buffer
// allocated, the stored packet clock and the FER mode it gives, the probation
// length and warm-up countdown as settings, the collector reset, the gate from
// the frame time, the link normal and no still pending. The decoder settings
// block is left alone. False with a message when the header is bad or memory
// runs out. The raw frame length is then ctx.stream.rawFrameCapacity.
bool PrepareFrameBuilding(capture::DeviceContext& ctx, const CaptureHeader& header,
                          std::string& error);

// The header of a capture of the stream `ctx` is set up for: call it after
// bandwidth allocation and before the first packet (the packet clock is then
// still the stored one). `averageFrameTime` is the stream's, as requested.
CaptureHeader CaptureHeaderFor(const capture::DeviceContext& ctx, int64_t averageFrameTime);

// One camera with nothing around it but the driver-wide context: frame
// building stands as after configuration, bandwidth allocation and capture
// start for a capture's header. It sends no vendor request.
class ReplayCamera {
 public:
  explicit ReplayCamera(capture::DriverContext& driver);
  ~ReplayCamera();
  ReplayCamera(const ReplayCamera&) = delete;
  ReplayCamera& operator=(const ReplayCamera&) = delete;

  // PrepareFrameBuilding, with the decoder settings block as initialised (no
  // gamma curve).
  bool Prepare(const CaptureHeader& header, std::string& error);

  capture::DeviceContext& context() { return *ctx_; }
  // The raw frame length bandwidth allocation gives the class driver.
  uint32_t rawFrameLength() const;

 private:
  class NoClassDriver;
  std::unique_ptr<NoClassDriver> classDriver_;
  std::unique_ptr<capture::DeviceContext> ctx_;
};

// Feeds every record after the header through `source` (started): packets
// through Feed, still requests through RequestStill. False with a message
// naming the offset at the first bad record; what came before it stands.
// `progress`, when given, is called now and then with the records' offset.
bool FeedCaptureRecords(CaptureReader& reader, PacketSource& source, std::string& error,
                        const std::function<void(size_t offset)>& progress = {});

// The replay's outcome as JSON: the driver's counters, first-error records,
// FER mode and packet clock, and one entry per raw frame handed to the driver.
std::string ReplaySummaryJson(const capture::DeviceContext& ctx,
                              std::span<const RawFrameReport> rawFrames);

}  // namespace zkm37::usbcam
