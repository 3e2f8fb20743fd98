// The driver's side of packet captures: the state a recording starts from,
// setting one camera up to replay a capture, the driver-wide context of a
// process that only replays, and the replay's outcome as the driver saw it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "capture/device_context.h"
#include "capture/video_decoder.h"
#include "platform/camclass/minidriver.h"
#include "platform/kernel/clock.h"

namespace zkm37::capture {

// The stream `ctx` is set up for and where its frame building stands.
camclass::StreamState StreamStateOf(const DeviceContext& ctx);

// Sets up one camera's frame building as configuration, bandwidth allocation
// for `state`'s stream and capture start leave it: the frame state cleared
// (the frame in progress at the start is discarded), the substitute buffer
// allocated, the stored packet clock and the FER mode it gives, the probation
// length and warm-up countdown as settings, the collector reset, the gate from
// the frame time, the link normal and no still pending. The decoder settings
// block is left alone. False with a message for values the driver never holds
// (a format, packet size or setting out of range) or when memory runs out.
bool PrepareReplay(DeviceContext& ctx, const camclass::StreamState& state,
                   uint32_t averageFrameTime, std::string& error);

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
  DriverContext& context() { return *driver_; }

 private:
  class NoRegistry;
  std::unique_ptr<NoRegistry> registry_;
  SharedVideoDecoder decoder_;
  std::unique_ptr<DriverContext> driver_;
  bool opened_ = false;
  bool ok_ = false;
};

// The replay's outcome as JSON: the driver's counters, first-error records,
// FER mode and packet clock of `device` (a camera of this driver), and one
// entry per raw frame handed to the driver.
std::string ReplaySummaryJson(const camclass::MinidriverDevice& device,
                              std::span<const camclass::RawFrameReport> rawFrames);

// The counters a replay or recording reports on one line.
struct ReplayCounts {
  uint32_t framesDelivered = 0;
  uint32_t badFrames = 0;
  uint32_t packetErrors = 0;
};
ReplayCounts ReplayCountsOf(const camclass::MinidriverDevice& device);

}  // namespace zkm37::capture
