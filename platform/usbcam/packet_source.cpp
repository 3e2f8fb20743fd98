#include "platform/usbcam/packet_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "capture/frame_assembly.h"
#include "common/i420.h"

namespace zkm37::usbcam {

PacketSource::PacketSource(capture::DeviceContext& ctx, size_t frameBuffers)
    : ctx_(ctx), bufferCount_(std::max<size_t>(frameBuffers, 2)) {}

bool PacketSource::Start(uint32_t rawFrameLength) {
  Stop();
  const StreamFormat* format = ctx_.stream.format;
  const uint32_t packetSize = ctx_.stream.maxPacketSize;
  if (format == nullptr || rawFrameLength < packetSize) return false;
  try {
    if (buffers_.size() != bufferCount_ || rawLength_ != rawFrameLength) {
      buffers_.clear();
      buffers_.resize(bufferCount_);
      for (RawBuffer& b : buffers_) b.bytes.assign(rawFrameLength, 0);
    }
    picture_.assign(format->imageSize, 0);
  } catch (const std::bad_alloc&) {
    buffers_.clear();
    picture_.clear();
    rawLength_ = 0;
    return false;
  }
  rawLength_ = rawFrameLength;
  {
    std::lock_guard lock(queueMutex_);
    completed_.clear();
    free_.clear();
    for (RawBuffer& b : buffers_) free_.push_back(&b);
    current_ = free_.back();
    free_.pop_back();
    stats_ = {};
  }
  stillSeen_.store(ctx_.frames.stillPending.get());
  StartFrame(current_);
  running_.store(true);
  return true;
}

void PacketSource::Stop() {
  running_.store(false);
  std::lock_guard lock(queueMutex_);
  for (RawBuffer* b : completed_) free_.push_back(b);
  completed_.clear();
}

void PacketSource::StartFrame(RawBuffer* buffer) {
  buffer->length = 0;
  capture::NewVideoFrame(ctx_, buffer->context);
}

void PacketSource::TakePacket(usb::UsbStatus status, std::span<const uint8_t> bytes) {
  if (!running_.load() || current_ == nullptr) return;
  capture::FrameBuilder& fb = ctx_.frames;
  if (recorder_ != nullptr) {
    // A still request set since the last packet (and not consumed by a picture
    // in between) belongs before this packet.
    const bool pending = fb.stillPending.get();
    if (pending && !stillSeen_.load()) recorder_->RecordStillRequest();
    recorder_->RecordPacket(status, bytes);
  }

  const capture::PacketResult result =
      capture::ProcessUsbPacket(ctx_, &current_->context, status, bytes);
  bool odd = (result.keepBytes != 0 && result.keepBytes != bytes.size()) || result.isStill;
  bool queued = false;
  if (result.startsFrame) {
    std::lock_guard lock(queueMutex_);
    ++stats_.rawFramesCompleted;
    if (!free_.empty()) {
      completed_.push_back(current_);
      current_ = free_.back();
      free_.pop_back();
      queued = true;
    } else {
      ++stats_.framesDropped;
    }
  }
  if (result.startsFrame) StartFrame(current_);
  const size_t keep = std::min<size_t>(result.keepBytes, bytes.size());
  bool overflow = false;
  if (keep != 0) {
    if (keep > current_->bytes.size() - current_->length) {
      overflow = true;
    } else {
      std::memcpy(current_->bytes.data() + current_->length, bytes.data(), keep);
      current_->length += keep;
    }
  }
  stillSeen_.store(fb.stillPending.get());
  {
    std::lock_guard lock(queueMutex_);
    ++stats_.packetsTaken;
    stats_.oddAnswers += odd ? 1 : 0;
    stats_.overflows += overflow ? 1 : 0;
  }
  if (queued && onFrameQueued) onFrameQueued();
}

size_t PacketSource::ProcessCompletedFrames() {
  size_t handled = 0;
  const StreamFormat* format = ctx_.stream.format;
  const uint32_t packetSize = ctx_.stream.maxPacketSize;
  for (;;) {
    RawBuffer* frame = nullptr;
    {
      std::lock_guard lock(queueMutex_);
      if (completed_.empty()) break;
      frame = completed_.front();
      completed_.pop_front();
    }
    RawFrameReport report;
    report.packets = static_cast<uint32_t>(packetSize == 0 ? 0 : frame->length / packetSize);
    const uint32_t deliveredBefore = ctx_.counters.framesDelivered.get();
    report.returned =
        capture::ProcessRawVideoFrame(ctx_, frame->context, picture_, frame->bytes, report.packets);
    report.delivered = ctx_.counters.framesDelivered.get() != deliveredBefore;
    const std::span<const uint8_t> picture = std::span<const uint8_t>(picture_).first(
        std::min<size_t>(report.returned, picture_.size()));
    if (format != nullptr && report.returned != 0) {
      report.still = StillMarker(picture, I420Layout{format->outputWidth, format->outputHeight});
      // The request was consumed: the next one is a new change.
      if (report.still) stillSeen_.store(false);
    }
    {
      std::lock_guard lock(queueMutex_);
      free_.push_back(frame);
      if (report.returned != 0) ++stats_.picturesReturned;
    }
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
  ctx_.frames.stillPending.set(true);
}

PacketSourceStats PacketSource::stats() const {
  std::lock_guard lock(queueMutex_);
  return stats_;
}

}  // namespace zkm37::usbcam
