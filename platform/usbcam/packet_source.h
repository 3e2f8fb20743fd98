// The class driver's packet source: turns one camera's isochronous packets into
// raw frames and raw frames into delivered pictures through the driver's three
// frame entries.
//
// It keeps one current raw frame buffer (of the length bandwidth allocation
// returned) and its 8-byte frame context, and for every packet:
//   ProcessUsbPacket with the current frame's context;
//   when startsFrame comes back set: the current raw frame is complete (it goes
//     to the frame queue) and a new raw frame is started (NewVideoFrame);
//   then the leading bytes the driver asked to keep are appended.
// Each completed raw frame holds N = length / P packets and goes through
// ProcessRawVideoFrame; a picture with a byte count other than 0 is delivered.
//
// Two halves, for two threads:
//   TakePacket            the packet path: never blocks, no decoding. Called
//                         for one camera's packets one at a time, in arrival
//                         order (a transfer completion, the emulator's tick).
//   ProcessCompletedFrames the frame path: may block (the decoder lock).
// A source that runs in one thread calls Feed, which does both.
//
// When every raw frame buffer is waiting in the frame queue the packet path
// cannot start a new one: it reuses the frame just completed, which is lost
// (counted in framesDropped) without reaching the driver.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "platform/camclass/minidriver.h"
#include "platform/usb/usb_device.h"

namespace zkm37::usbcam {

using camclass::RawFrameReport;

// Sees every packet the source takes, in order, and every still request that
// came between two packets (the worker's button poll), for a capture file.
class PacketRecorder {
 public:
  virtual ~PacketRecorder() = default;
  // Called on the packet path: must not block for long.
  virtual void RecordPacket(usb::UsbStatus status, std::span<const uint8_t> bytes) = 0;
  virtual void RecordStillRequest() = 0;
};

struct PacketSourceStats {
  uint64_t packetsTaken = 0;
  uint64_t rawFramesCompleted = 0;  // handed over, empty ones included
  uint64_t picturesReturned = 0;    // byte count not 0
  uint64_t framesDropped = 0;       // lost for want of a free raw frame buffer
  // Never expected from the driver: kept bytes that would not fit the raw frame
  // buffer (not appended), and answers other than 0 or the whole packet or with
  // the still flag.
  uint64_t overflows = 0;
  uint64_t oddAnswers = 0;
};

class PacketSource {
 public:
  static constexpr size_t kDefaultFrameBuffers = 4;

  // Feeds `device`, a camera of the minidriver whose table `callbacks` is.
  PacketSource(const camclass::CameraCallbacks& callbacks, camclass::MinidriverDevice& device,
               size_t frameBuffers = kDefaultFrameBuffers);
  PacketSource(const PacketSource&) = delete;
  PacketSource& operator=(const PacketSource&) = delete;

  // Capture start, after bandwidth allocation and the driver's start: raw frame
  // buffers of `rawFrameLength` bytes and pictures of the stream format's image
  // size; the first raw frame is started. False (nothing started) when no
  // stream is prepared, the length cannot hold one packet, or memory runs out.
  // Must not overlap TakePacket or ProcessCompletedFrames.
  bool Start(uint32_t rawFrameLength);
  // Capture stop: raw frames not yet processed are dropped, nothing more is
  // taken until the next Start. The buffers are kept for reuse. A packet
  // already inside TakePacket finishes: stop the transfers first.
  void Stop();
  bool running() const { return running_.load(); }

  // The packet path. Ignored while stopped.
  void TakePacket(usb::UsbStatus status, std::span<const uint8_t> bytes);
  // The frame path: every raw frame completed so far goes through the driver,
  // in order. Returns how many were handled.
  size_t ProcessCompletedFrames();
  // Both, for a source in one thread.
  void Feed(usb::UsbStatus status, std::span<const uint8_t> bytes);
  // Takes `count` packets of `device`'s isochronous pipe through Feed.
  void Pump(usb::VideoDevice& device, uint64_t count);
  // A still request seen between packets (as the worker's button poll sets it);
  // for replaying recorded ones. Recorded like any other.
  void RequestStill();

  // Where the frame path has the driver write the next picture: called before
  // each raw frame goes to the driver, with the picture's size, and returns a
  // buffer of at least that size (a consumer that queues its pictures then
  // keeps the one onPicture saw, with no copy). Unset, or a smaller buffer:
  // the source's own. The buffer stays the consumer's; a frame that gives no
  // picture may have written into it.
  std::function<std::span<uint8_t>(size_t size)> pictureBuffer;
  // Called on the frame path with each delivered picture (valid only during
  // the call; in the buffer pictureBuffer gave, if it gave one) and its report.
  std::function<void(std::span<const uint8_t> picture, const RawFrameReport& report)> onPicture;
  // Called on the frame path for every raw frame handed to the driver.
  std::function<void(const RawFrameReport& report)> onRawFrame;
  // Called on the packet path when a raw frame is queued (to wake the frame
  // path's thread). Must not block.
  std::function<void()> onFrameQueued;
  // Set while stopped; sees every packet taken while running.
  void SetRecorder(PacketRecorder* recorder) { recorder_ = recorder; }

  PacketSourceStats stats() const;

 private:
  struct RawBuffer {
    std::vector<uint8_t> bytes;
    size_t length = 0;
    camclass::FrameContext context;
  };

  void StartFrame(RawBuffer* buffer);

  const camclass::CameraCallbacks& driver_;
  camclass::MinidriverDevice& device_;
  const size_t bufferCount_;
  std::vector<RawBuffer> buffers_;
  std::vector<uint8_t> picture_;  // the frame path's own output buffer
  uint32_t rawLength_ = 0;
  camclass::StreamState stream_;  // as the last Start found it

  std::atomic<bool> running_{false};
  RawBuffer* current_ = nullptr;  // the packet path's

  // Raw frames waiting for the frame path (a ring of bufferCount_ slots) and
  // free buffers; taken only when a frame completes or is processed.
  std::mutex queueMutex_;
  std::vector<RawBuffer*> completed_;
  size_t completedHead_ = 0;
  size_t completedCount_ = 0;
  std::vector<RawBuffer*> free_;

  struct Counters {
    std::atomic<uint64_t> packetsTaken{0};
    std::atomic<uint64_t> rawFramesCompleted{0};
    std::atomic<uint64_t> picturesReturned{0};
    std::atomic<uint64_t> framesDropped{0};
    std::atomic<uint64_t> overflows{0};
    std::atomic<uint64_t> oddAnswers{0};
  };
  Counters counters_;

  PacketRecorder* recorder_ = nullptr;
  // Whether the still request was pending after the packet path last looked;
  // a false-to-true change between packets is a still request to record.
  std::atomic<bool> stillSeen_{false};
};

}  // namespace zkm37::usbcam
