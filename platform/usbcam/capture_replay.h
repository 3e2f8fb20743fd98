// Replaying a packet capture through a minidriver's frame callbacks, and
// recording one from a live packet source.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/camclass/minidriver.h"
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

// The header of a capture of the stream a camera is set up for (`state`, as
// the minidriver reports it after bandwidth allocation and before the first
// packet, while the packet clock is still the stored one). `averageFrameTime`
// is the stream's, as requested.
CaptureHeader CaptureHeaderFor(const camclass::StreamState& state, int64_t averageFrameTime);

// The stream and frame-building state a capture's header records.
camclass::StreamState StreamStateOf(const CaptureHeader& header);

// One camera of a minidriver with nothing around it: no vendor request reaches
// anything, no policy. Prepare sets its frame building up as configuration,
// bandwidth allocation and capture start would for a capture's header.
class ReplayCamera {
 public:
  explicit ReplayCamera(const camclass::DriverRegistration& driver);
  ~ReplayCamera();
  ReplayCamera(const ReplayCamera&) = delete;
  ReplayCamera& operator=(const ReplayCamera&) = delete;

  // False (with a message) when the header holds values the driver never
  // would, or when memory runs out.
  bool Prepare(const CaptureHeader& header, std::string& error);

  // Null only when the minidriver ran out of memory creating the camera.
  camclass::MinidriverDevice* device() { return device_.get(); }
  const camclass::CameraCallbacks& callbacks() const { return *callbacks_; }
  // The raw frame length bandwidth allocation gives the class driver.
  uint32_t rawFrameLength() const;

 private:
  class NoClassDriver;
  const camclass::CameraCallbacks* callbacks_;
  std::unique_ptr<NoClassDriver> classDriver_;
  camclass::DevicePtr device_;
};

// Feeds every record after the header through `source` (started): packets
// through Feed, still requests through RequestStill. False with a message
// naming the offset at the first bad record; what came before it stands.
// `progress`, when given, is called now and then with the records' offset.
bool FeedCaptureRecords(CaptureReader& reader, PacketSource& source, std::string& error,
                        const std::function<void(size_t offset)>& progress = {});

}  // namespace zkm37::usbcam
