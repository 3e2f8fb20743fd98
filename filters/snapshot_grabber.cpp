#include "filters/snapshot_grabber.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/bitmap.h"

namespace zkm37::filters {

void WriteSnapshotHeader(int32_t width, int32_t height,
                         std::span<uint8_t, kSnapshotHeaderSize> out) {
  const int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
  BitmapInfoHeader info{};
  info.headerSize = 40;
  info.width = width;
  info.height = height;
  info.planes = 1;
  info.bitCount = 24;
  info.compression = kBiRgb;
  info.imageSize = static_cast<uint32_t>(BitmapStride(static_cast<uint32_t>(width), 24) * rows);
  WriteBitmapInfoHeader(info, out.first<40>());
  std::memset(out.data() + 40, 0, 4);
}

SnapshotGrabber::SnapshotGrabber(kernel::Clock& clock) : clock_(clock) {}

SnapshotGrabber::~SnapshotGrabber() = default;

void SnapshotGrabber::SetFormat(int32_t width, int32_t height, bool topDown) {
  std::lock_guard format(formatLock_);
  // Rows of 24-bit pixels are padded to 4 bytes (so width x 3 bytes whenever
  // the width is a multiple of 4, as all of the camera's are).
  const bool positive = width > 0 && height > 0 && width <= 65536 && height <= 65536;
  const int64_t size =
      positive ? static_cast<int64_t>(BitmapStride(static_cast<uint32_t>(width), 24)) * height +
                     kSnapshotHeaderSize
               : 0;
  const bool valid = positive && size <= std::numeric_limits<int32_t>::max();
  width_ = valid ? width : 0;
  height_ = valid ? height : 0;
  topDown_ = topDown;
  snapshotSize_ = valid ? static_cast<int32_t>(size) : 0;
}

bool SnapshotGrabber::CallerWaiting() {
  std::lock_guard sample(sampleLock_);
  return captureState_ != kIdle;
}

int32_t SnapshotGrabber::SnapshotSize() {
  std::lock_guard format(formatLock_);
  return snapshotSize_;
}

void SnapshotGrabber::Running() {
  clock_.Notify([this] {
    running_ = true;
    stopEvent_ = false;
  });
}

void SnapshotGrabber::Stopped() {
  clock_.Notify([this] {
    running_ = false;
    stopEvent_ = true;
  });
}

void SnapshotGrabber::OnSample(const std::function<std::unique_ptr<HeldSample>()>& hold) {
  std::lock_guard format(formatLock_);
  std::lock_guard receive(receiveLock_);
  std::unique_ptr<HeldSample> previous;
  {
    std::lock_guard sample(sampleLock_);
    if (captureState_ != kWaiting) return;
    previous = std::move(held_);
    held_ = hold();
    if (!held_) return;  // no reference could be taken: the caller waits on
    captureState_ = kCaptured;
    clock_.Notify([this] { capturedEvent_ = true; });
  }
}

HRESULT SnapshotGrabber::GetSnapshot(int32_t* size, uint8_t* buffer, uint32_t timeLimitMs) {
  bool running = false;
  clock_.Notify([&] { running = running_; });
  if (!running) return E_UNEXPECTED;
  if (size == nullptr) return E_INVALIDARG;
  {
    std::lock_guard format(formatLock_);
    if (buffer == nullptr) {
      *size = snapshotSize_;
      return S_OK;
    }
    if (*size < snapshotSize_ || snapshotSize_ == 0) return E_OUTOFMEMORY;
  }
  std::unique_ptr<HeldSample> captured;
  if (const HRESULT waited = WaitForNextSample(timeLimitMs, captured); FAILED(waited)) {
    return waited;
  }
  return CopyHeld(captured.get(), buffer, *size);
}

HRESULT SnapshotGrabber::WaitForNextSample(uint32_t timeLimitMs,
                                           std::unique_ptr<HeldSample>& captured) {
  {
    std::lock_guard sample(sampleLock_);
    if (captureState_ != kIdle) return E_UNEXPECTED;
    captureState_ = kWaiting;
  }
  if (waitingChanged) waitingChanged();
  // Either event ends the wait; the one that did is consumed (auto-reset),
  // the stop event first when both are set.
  clock_.WaitFor([this] { return stopEvent_ || capturedEvent_; },
                 [this] {
                   if (stopEvent_) {
                     stopEvent_ = false;
                   } else {
                     capturedEvent_ = false;
                   }
                 },
                 timeLimitMs == kSnapshotNoTimeLimit ? kernel::kInfinite : timeLimitMs);
  HRESULT result;
  {
    std::lock_guard sample(sampleLock_);
    result = captureState_ == kCaptured ? S_OK : E_FAIL;
    captureState_ = kIdle;
    // The caller takes the held sample with it: a caller that starts waiting
    // next cannot replace it before it is copied.
    captured = std::move(held_);
    if (FAILED(result)) captured.reset();
    clock_.Notify([this] { capturedEvent_ = false; });
  }
  if (waitingChanged) waitingChanged();
  return result;
}

HRESULT SnapshotGrabber::TakeNextSample(uint32_t timeLimitMs, std::unique_ptr<HeldSample>& sample) {
  sample.reset();
  bool running = false;
  clock_.Notify([&] { running = running_; });
  if (!running) return E_UNEXPECTED;
  const HRESULT waited = WaitForNextSample(timeLimitMs, sample);
  if (SUCCEEDED(waited) && !sample) return E_POINTER;
  return waited;
}

HRESULT SnapshotGrabber::CopyHeld(HeldSample* held, uint8_t* buffer, int32_t bufferSize) {
  if (buffer == nullptr) return E_INVALIDARG;
  if (held == nullptr) return E_POINTER;
  std::lock_guard format(formatLock_);
  std::span<const uint8_t> data;
  if (!held->Data(data)) return E_FAIL;
  // The format may have changed since the caller's size was checked: never
  // write past the caller's buffer, nor more than one picture of this format.
  const int32_t limit = std::min(snapshotSize_, bufferSize);
  if (limit < kSnapshotHeaderSize) return E_OUTOFMEMORY;
  WriteSnapshotHeader(width_, topDown_ ? -height_ : height_,
                      std::span<uint8_t, kSnapshotHeaderSize>(buffer, kSnapshotHeaderSize));
  const size_t room = static_cast<size_t>(limit - kSnapshotHeaderSize);
  std::memcpy(buffer + kSnapshotHeaderSize, data.data(), std::min(data.size(), room));
  return S_OK;
}

}  // namespace zkm37::filters
