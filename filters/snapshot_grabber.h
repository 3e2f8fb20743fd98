// The video snapshot filter's own logic, apart from GStreamer: the connected
// format, the one caller that waits for the next picture, the capture of that
// picture on the streaming thread, and the copy into the caller's buffer
// behind a 44-byte bitmap header.
//
// Three threads meet here: the application's (GetSnapshot, which blocks), the
// streaming thread (OnSample) and the control thread (SetFormat, Running,
// Stopped). Locks are taken in one order: format, then receive, then sample;
// the wait holds none of them. Waits go through a kernel::Clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "common/status.h"
#include "platform/kernel/clock.h"

namespace zkm37::filters {

// The header in front of every snapshot: a 40-byte bitmap information header
// (24 bits a pixel, no compression) and 4 zero bytes.
inline constexpr int32_t kSnapshotHeaderSize = 44;
// A time limit that never passes.
inline constexpr uint32_t kSnapshotNoTimeLimit = UINT32_MAX;

// A captured picture, held (without a copy) until the caller has copied it.
class HeldSample {
 public:
  virtual ~HeldSample() = default;
  // The picture's bytes; false when they cannot be had.
  virtual bool Data(std::span<const uint8_t>& data) = 0;
};

class SnapshotGrabber {
 public:
  explicit SnapshotGrabber(kernel::Clock& clock);
  ~SnapshotGrabber();
  SnapshotGrabber(const SnapshotGrabber&) = delete;
  SnapshotGrabber& operator=(const SnapshotGrabber&) = delete;

  // A format was connected. `topDown`: rows run from the top of the picture,
  // which the header tells by a negative height.
  void SetFormat(int32_t width, int32_t height, bool topDown);
  // The element starts running (resets the stop event) or leaves the running
  // state (sets it, which wakes a waiting caller with E_FAIL).
  void Running();
  void Stopped();

  // A sample passes on the streaming thread. When a caller waits, `hold` is
  // asked for a reference on the sample and the caller is woken.
  void OnSample(const std::function<std::unique_ptr<HeldSample>()>& hold);

  // Without `buffer`: the snapshot size goes into *size. With it: waits at most
  // timeLimitMs (kSnapshotNoTimeLimit: no limit) for the next sample and copies
  // it behind the header. *size is the buffer's size in bytes.
  // S_OK; E_UNEXPECTED not running or another caller waits; E_INVALIDARG no
  // size; E_OUTOFMEMORY buffer too small; E_FAIL time limit passed or stopped.
  HRESULT GetSnapshot(int32_t* size, uint8_t* buffer, uint32_t timeLimitMs);

  // Waits as GetSnapshot does for the next sample and hands it over still
  // held, for a caller that wants the picture itself rather than a copy.
  // S_OK with `sample` set; E_UNEXPECTED not running or another caller waits;
  // E_FAIL time limit passed or stopped.
  HRESULT TakeNextSample(uint32_t timeLimitMs, std::unique_ptr<HeldSample>& sample);

  // True while a caller waits for the next sample (until it has woken).
  bool CallerWaiting();
  // Told, on the caller's thread and holding no lock, when a caller starts or
  // stops waiting. Set before any caller comes.
  std::function<void()> waitingChanged;

  // 44 + height x the row size of the connected format (width x 3 padded to 4
  // bytes); 0 before one is set.
  int32_t SnapshotSize();

 private:
  enum CaptureState : int32_t { kIdle = 0, kWaiting = 1, kCaptured = 2 };

  HRESULT WaitForNextSample(uint32_t timeLimitMs, std::unique_ptr<HeldSample>& captured);
  HRESULT CopyHeld(HeldSample* held, uint8_t* buffer, int32_t bufferSize);

  kernel::Clock& clock_;
  std::mutex formatLock_;  // width, height, snapshot size
  int32_t snapshotSize_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool topDown_ = false;
  // The two auto-reset events and the running flag, guarded by the clock's lock.
  bool stopEvent_ = true;
  bool capturedEvent_ = false;
  bool running_ = false;
  std::unique_ptr<HeldSample> held_;  // guarded by sampleLock_; until its caller wakes
  std::mutex sampleLock_;
  int32_t captureState_ = kIdle;  // guarded by sampleLock_
  std::mutex receiveLock_;
};

// Writes the 44-byte snapshot header for a picture of width x |height| pixels.
void WriteSnapshotHeader(int32_t width, int32_t height,
                         std::span<uint8_t, kSnapshotHeaderSize> out);

}  // namespace zkm37::filters
