#include "platform/usbcam/packet_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/i420.h"

namespace zkm37::usbcam {

// At least two buffers are needed: one is always held as current_, so with a single one the free
// list would stay empty and every completed frame would be dropped.
PacketSource::PacketSource(const camclass::CameraCallbacks& callbacks,
                           camclass::MinidriverDevice& device, size_t frameBuffers)
    : driver_(callbacks), device_(device), bufferCount_(std::max<size_t>(frameBuffers, 2)) {}

bool PacketSource::Start(uint32_t rawFrameLength) {
  Stop();
  current_ = nullptr;
  stream_ = driver_.streamState(device_);
  if (!stream_.prepared || rawFrameLength < stream_.maxPacketSize) return false;
  try {
    // Buffers are reallocated only when their count or length changes. A failed allocation clears
    // them and zeroes rawLength_, so the next Start builds them afresh.
    if (buffers_.size() != bufferCount_ || rawLength_ != rawFrameLength) {
      buffers_.clear();
      buffers_.resize(bufferCount_);
      for (RawBuffer& b : buffers_) b.bytes.assign(rawFrameLength, 0);
    }
    picture_.assign(stream_.pictureSize, 0);
  } catch (const std::bad_alloc&) {
    buffers_.clear();
    picture_.clear();
    rawLength_ = 0;
    return false;
  }
  rawLength_ = rawFrameLength;
  {
    std::lock_guard lock(queueMutex_);
    // The ring has a slot for every buffer, yet at most bufferCount_ - 1 can wait because current_
    // is never in it, so it cannot overflow.
    completed_.assign(bufferCount_, nullptr);
    completedHead_ = completedCount_ = 0;
    free_.clear();
    for (RawBuffer& b : buffers_) free_.push_back(&b);
    current_ = free_.back();
    free_.pop_back();
  }
  for (auto* counter :
       {&counters_.packetsTaken, &counters_.rawFramesCompleted, &counters_.picturesReturned,
        &counters_.framesDropped, &counters_.overflows, &counters_.oddAnswers}) {
    counter->store(0, std::memory_order_relaxed);
  }
  // A request already pending at the start counts as seen and is not recorded as a new one.
  stillSeen_.store(stream_.stillPending);
  StartFrame(current_);
  // Set last, because TakePacket goes ahead as soon as it reads true and needs the buffers and the
  // first frame in place.
  running_.store(true);
  return true;
}

void PacketSource::Stop() {
  running_.store(false);
  std::lock_guard lock(queueMutex_);
  // Waiting frames go back to the free list without reaching the driver. current_ is left out;
  // Start rebuilds the whole list anyway.
  for (; completedCount_ > 0; --completedCount_) {
    free_.push_back(completed_[completedHead_]);
    completedHead_ = (completedHead_ + 1) % completed_.size();
  }
}

void PacketSource::StartFrame(RawBuffer* buffer) {
  buffer->length = 0;
  driver_.newVideoFrame(device_, buffer->context);
}

void PacketSource::TakePacket(usb::UsbStatus status, std::span<const uint8_t> bytes) {
  if (!running_.load() || current_ == nullptr) return;
  if (recorder_ != nullptr) {
    // A still request set since the last packet (and not consumed by a picture
    // in between) belongs before this packet.
    const bool pending = driver_.frameProgress(device_).stillPending;
    if (pending && !stillSeen_.load()) recorder_->RecordStillRequest();
    recorder_->RecordPacket(status, bytes);
  }

  // The driver sees the packet with the context of the old frame. If it answers startsFrame, the
  // buffers are swapped before the copy below, so the kept bytes of this packet open the new
  // frame.
  const camclass::PacketResult result =
      driver_.processUsbPacket(device_, &current_->context, status, bytes);
  constexpr auto relaxed = std::memory_order_relaxed;
  counters_.packetsTaken.fetch_add(1, relaxed);
  if ((result.keepBytes != 0 && result.keepBytes != bytes.size()) || result.isStill) {
    counters_.oddAnswers.fetch_add(1, relaxed);
  }
  bool queued = false;
  if (result.startsFrame) {
    counters_.rawFramesCompleted.fetch_add(1, relaxed);
    {
      std::lock_guard lock(queueMutex_);
      // With no free buffer current_ stays the same, and StartFrame resets its length to 0,
      // overwriting the completed frame.
      if (!free_.empty()) {
        completed_[(completedHead_ + completedCount_) % completed_.size()] = current_;
        ++completedCount_;
        current_ = free_.back();
        free_.pop_back();
        queued = true;
      }
    }
    if (!queued) counters_.framesDropped.fetch_add(1, relaxed);
    StartFrame(current_);
  }
  const size_t keep = std::min<size_t>(result.keepBytes, bytes.size());
  if (keep != 0) {
    // length never exceeds the buffer size, so the subtraction cannot wrap. A packet that does not
    // fit is left out whole, not cut.
    if (keep > current_->bytes.size() - current_->length) {
      counters_.overflows.fetch_add(1, relaxed);
    } else {
      std::memcpy(current_->bytes.data() + current_->length, bytes.data(), keep);
      current_->length += keep;
    }
  }
  // Read again after the driver ran, so a request raised by the driver itself during this packet
  // counts as seen and is not recorded.
  if (recorder_ != nullptr) stillSeen_.store(driver_.frameProgress(device_).stillPending);
  if (queued && onFrameQueued) onFrameQueued();
}

size_t PacketSource::ProcessCompletedFrames() {
  size_t handled = 0;
  const uint32_t packetSize = stream_.maxPacketSize;
  for (;;) {
    RawBuffer* frame = nullptr;
    {
      std::lock_guard lock(queueMutex_);
      if (completedCount_ == 0) break;
      frame = completed_[completedHead_];
      completedHead_ = (completedHead_ + 1) % completed_.size();
      --completedCount_;
    }
    RawFrameReport report;
    report.packets = static_cast<uint32_t>(packetSize == 0 ? 0 : frame->length / packetSize);
    std::span<uint8_t> output = picture_;
    if (pictureBuffer) {
      const std::span<uint8_t> given = pictureBuffer(picture_.size());
      if (given.size() >= picture_.size()) output = given;
    }
    const uint32_t deliveredBefore = driver_.frameProgress(device_).framesDelivered;
    report.returned =
        driver_.processRawVideoFrame(device_, frame->context, output, frame->bytes, report.packets);
    report.delivered = driver_.frameProgress(device_).framesDelivered != deliveredBefore;
    const std::span<const uint8_t> picture =
        std::span<const uint8_t>(output).first(std::min<size_t>(report.returned, output.size()));
    if (stream_.prepared && report.returned != 0) {
      report.still = StillMarker(picture, I420Layout{stream_.pictureWidth, stream_.pictureHeight});
      // The request was consumed: the next one is a new change.
      if (report.still) stillSeen_.store(false);
    }
    {
      std::lock_guard lock(queueMutex_);
      free_.push_back(frame);
    }
    if (report.returned != 0) counters_.picturesReturned.fetch_add(1, std::memory_order_relaxed);
    ++handled;
    if (onRawFrame) onRawFrame(report);
    if (report.returned != 0 && onPicture) onPicture(picture, report);
  }
  return handled;
}

void PacketSource::Feed(usb::UsbStatus status, std::span<const uint8_t> bytes) {
  TakePacket(status, bytes);
  ProcessCompletedFrames();
}

void PacketSource::Pump(usb::VideoDevice& device, uint64_t count) {
  usb::IsoPacket packet;
  for (uint64_t i = 0; i < count; ++i) {
    device.NextIsoPacket(packet);
    Feed(packet.status, packet.bytes);
  }
}

void PacketSource::RequestStill() {
  // Only sets the request in the driver; with a recorder attached, the next TakePacket notices the
  // change and records it ahead of its packet.
  driver_.requestStill(device_);
}

PacketSourceStats PacketSource::stats() const {
  // Each counter is read on its own, so while packets are flowing the values may come from
  // slightly different moments.
  constexpr auto relaxed = std::memory_order_relaxed;
  PacketSourceStats s;
  s.packetsTaken = counters_.packetsTaken.load(relaxed);
  s.rawFramesCompleted = counters_.rawFramesCompleted.load(relaxed);
  s.picturesReturned = counters_.picturesReturned.load(relaxed);
  s.framesDropped = counters_.framesDropped.load(relaxed);
  s.overflows = counters_.overflows.load(relaxed);
  s.oddAnswers = counters_.oddAnswers.load(relaxed);
  return s;
}

}  // namespace zkm37::usbcam
