// Serves one camera's socket: stream information, format negotiation, the one
// stream (opened by one client at a time), its run state, picture reads,
// property requests and power, on top of a CameraHost.
//
// The stream belongs to the connection that opened it. Another client asking
// to open it is refused with STATUS_DEVICE_BUSY; only the owner may change its
// state or read from it. When the owner closes the stream or disconnects
// (including by dying), capture stops and the bandwidth is freed. Property
// requests are served to every client.
//
// Pictures wait in a short queue (kQueuedPictures); when a reader falls behind
// the oldest are dropped and the next read reports how many. A picture that
// carries the still marker (a snapshot-button press) is never the one dropped.
// A picture that a read already waits for is not queued: the camera's picture
// thread sends it as the read's answer itself (ks::EarlyAnswer), so the
// reading thread's wake-up is not on its way to the client.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/i420.h"
#include "common/stream_formats.h"
#include "platform/kernel/clock.h"
#include "platform/ks/ks_payloads.h"
#include "platform/ks/ks_server.h"
#include "tools/zkm37d/camera_host.h"

namespace zkm37::daemon {

// The formats the stream offers (what stream information reports).
ks::StreamInfo OfferedStream();
// Format negotiation: the offered format of the caller's size and fourcc, with
// the caller's frame time brought within the format's limits. nullopt: no match.
std::optional<ks::IntersectionAnswer> Intersect(const ks::IntersectionRequest& request);

class CameraService final : public ks::RequestHandler {
 public:
  static constexpr size_t kQueuedPictures = 4;

  CameraService(kernel::Clock& clock, CameraHost& host, std::string name, std::string hardwareId);
  ~CameraService() override;

  NTSTATUS Handle(uint64_t connection, ks::Code code, std::span<const uint8_t> payload,
                  std::vector<uint8_t>& answer) override;
  NTSTATUS HandleWithEarlyAnswer(uint64_t connection, ks::Code code,
                                 std::span<const uint8_t> payload, std::vector<uint8_t>& answer,
                                 ks::EarlyAnswer& early) override;
  void Disconnected(uint64_t connection) override;
  // The stream's owner stays connected however long it is idle (a paused stream).
  bool Holds(uint64_t connection) override;

  // Closes the stream whoever holds it (daemon shutdown).
  void CloseStream();
  // True while a client holds the stream open.
  bool StreamHeld();

  // Where stream events are told (opened, run state, closed, refused); none by default.
  std::function<void(const std::string&)> log;

 private:
  struct Picture {
    std::vector<uint8_t> bytes;
    uint32_t sequence = 0;
    uint64_t timeMs = 0;
    uint64_t packetUs = 0;  // the packet that completed its frame came
    uint64_t queuedUs = 0;
  };
  // A read waiting for the next picture, which the picture thread may answer
  // (on the reader's stack; guarded by the clock's lock).
  struct WaitingRead {
    ks::EarlyAnswer& early;
    uint64_t generation;   // of the stream it reads
    bool sending = false;  // taken by the picture thread, which is sending it
    bool sent = false;     // and done: `picture` is what went out
    Picture picture;
    uint64_t answeredUs = 0;
  };

  NTSTATUS Open(uint64_t connection, std::span<const uint8_t> payload,
                std::vector<uint8_t>& answer);
  NTSTATUS SetState(uint64_t connection, ks::StreamState target, std::vector<uint8_t>& answer);
  // `early` (may be null): the read's answer, for the picture thread to send.
  NTSTATUS Read(uint64_t connection, std::span<const uint8_t> payload, std::vector<uint8_t>& answer,
                ks::EarlyAnswer* early);
  // Under the clock's lock: the read that waits for this picture, taken (it
  // is the picture thread's to answer), or null.
  WaitingRead* TakeWaitingReadLocked();
  // The frame header of `picture` written into its buffer's front.
  static void WriteFrameHeader(Picture& picture, uint32_t dropped);
  // Under streamMutex_; `shortfall` is filled when STATUS_BUFFER_TOO_SMALL.
  NTSTATUS MoveTo(ks::StreamState target, ks::PacketCapShortfall* shortfall = nullptr);
  void CloseLocked();
  // On the host's picture thread: the buffer the next picture is written
  // into (behind room for the read answer's header), then the picture.
  std::span<uint8_t> PictureBufferOf(size_t size);
  // filling_ made a buffer of the header and `size` bytes (empty when memory
  // runs out).
  void PrepareFilling(size_t size);
  void OnPicture(std::span<const uint8_t> picture, uint64_t packetUs);
  NTSTATUS Timing(uint64_t connection, std::vector<uint8_t>& answer);
  // Under the clock's lock, with the queue full: makes room for one picture.
  void DropOneLocked();
  void Tell(const std::string& text);

  kernel::Clock& clock_;
  CameraHost& host_;
  const std::string name_;
  const std::string hardwareId_;

  std::mutex streamMutex_;  // the stream's owner, format and state
  uint64_t owner_ = 0;      // 0: the stream is not open
  size_t formatIndex_ = 0;
  int64_t frameTime_ = 0;
  ks::StreamState state_ = ks::StreamState::kStop;
  bool allocated_ = false;
  bool capturing_ = false;
  std::optional<ks::PictureTiming> lastRead_;  // of the owner's last picture

  // The buffer the host writes the next picture into (the host's picture
  // thread's while capture runs).
  std::vector<uint8_t> filling_;
  // The picture queue, guarded by the clock's lock.
  std::deque<Picture> queue_;
  std::vector<std::vector<uint8_t>> spare_;
  uint32_t sequence_ = 0;
  uint32_t dropped_ = 0;
  uint64_t generation_ = 0;  // bumped when the stream closes: wakes its reader
  WaitingRead* waiting_ = nullptr;
  I420Layout layout_;  // of the running stream's pictures (where the marker is)
};

}  // namespace zkm37::daemon
