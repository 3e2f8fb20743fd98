// One camera as the daemon drives it: the capture driver behind the calls the
// class-driver layer makes (initialise, allocate bandwidth, start and stop
// capture, free bandwidth, uninitialise), the packet source that feeds the
// driver while capture runs, and the driver's property and power handling.
//
// The daemon's request service (camera_service.h) owns the stream logic (who
// holds the stream, its run state, the pictures waiting to be read) and calls
// these in the class driver's order.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"
#include "platform/ks/ks_payloads.h"

namespace zkm37::daemon {

// Called on the packet source's thread with every delivered I420 picture and
// when the packet that completed its frame came from the USB source
// (kernel::MonotonicUs).
using PictureSink = std::function<void(std::span<const uint8_t> picture, uint64_t packetUs)>;
// Called on the same thread before each picture is made: where to write it, a
// buffer of at least `size` bytes (the picture the sink then gets lies in it,
// so a sink that queues pictures keeps the buffer rather than copying). An
// empty span, or no function: the host's own buffer.
using PictureBuffer = std::function<std::span<uint8_t>(size_t size)>;

class CameraHost {
 public:
  virtual ~CameraHost() = default;

  // Configure and initialise; STATUS_SUCCESS when the camera is ready.
  virtual NTSTATUS Initialize() = 0;
  // Stops whatever runs and uninitialises; safe to call twice.
  virtual void Uninitialize() = 0;

  // STATUS_BUFFER_TOO_SMALL, with `shortfall` filled, when the camera's packet
  // cap setting is below what the format's size needs (no bandwidth helps).
  virtual NTSTATUS AllocateBandwidth(size_t formatIndex, int64_t averageFrameTime,
                                     ks::PacketCapShortfall& shortfall) = 0;
  // Starts capture and the packet source, which writes each picture where
  // `buffer` says and hands it to `sink`.
  virtual NTSTATUS StartCapture(PictureSink sink, PictureBuffer buffer) = 0;
  // Stops the packet source (no picture reaches the sink afterwards), then capture.
  virtual NTSTATUS StopCapture() = 0;
  virtual NTSTATUS FreeBandwidth() = 0;

  // A KS property request: `buffer` is the whole KS buffer (24-byte header,
  // then data). For a get, `answer` receives the bytes after the header that
  // the driver transferred.
  virtual NTSTATUS Property(bool set, std::span<const uint8_t> buffer,
                            std::vector<uint8_t>& answer) = 0;
  // Device power state 1 (D0) .. 4 (D3).
  virtual NTSTATUS Power(uint32_t deviceState) = 0;
  // Emulated cameras only (STATUS_NOT_SUPPORTED otherwise).
  virtual NTSTATUS SnapshotButton(ks::ButtonAction action) = 0;

  virtual uint32_t DeviceState() = 0;
  // True once the camera has left the bus (a stream on it has ended). Read
  // under the clock's lock: the host changes it through Clock::Notify.
  virtual bool Unplugged() const { return false; }
  virtual bool emulated() const = 0;
};

}  // namespace zkm37::daemon
