#include "capture/testing/packet_source.h"

#include <cstring>

#include "capture/frame_assembly.h"

namespace zkm37::capture::testing {

PacketSource::PacketSource(DeviceContext& ctx) : ctx_(ctx) {
  Restart();
}

void PacketSource::Restart() {
  raw_.assign(ctx_.stream.rawFrameCapacity, 0);
  output_.assign(ctx_.stream.format != nullptr ? ctx_.stream.format->imageSize : 0, 0);
  rawLength_ = 0;
  rawFramesHandedOver = picturesReturned = overflows = partialKeeps = 0;
  NewVideoFrame(ctx_, frame_);
}

void PacketSource::Feed(usb::UsbStatus status, std::span<const uint8_t> packet) {
  const PacketResult result = ProcessUsbPacket(ctx_, &frame_, status, packet);
  if ((result.keepBytes != 0 && result.keepBytes != packet.size()) || result.isStill) {
    ++partialKeeps;
  }
  if (result.startsFrame) {
    CompleteFrame();
    rawLength_ = 0;
    NewVideoFrame(ctx_, frame_);
  }
  const size_t keep = std::min<size_t>(result.keepBytes, packet.size());
  if (keep == 0) return;
  if (keep > raw_.size() - rawLength_) {
    ++overflows;
    return;
  }
  std::memcpy(raw_.data() + rawLength_, packet.data(), keep);
  rawLength_ += keep;
}

void PacketSource::CompleteFrame() {
  ++rawFramesHandedOver;
  const uint32_t packetSize = ctx_.stream.maxPacketSize;
  const auto packets = static_cast<uint32_t>(packetSize == 0 ? 0 : rawLength_ / packetSize);
  const uint32_t bytes = ProcessRawVideoFrame(ctx_, frame_, output_, raw_, packets);
  if (bytes == 0) return;
  ++picturesReturned;
  if (onPicture) onPicture(std::span<const uint8_t>(output_).first(bytes));
}

}  // namespace zkm37::capture::testing
