#include "capture/testing/packet_source.h"

#include <cstring>

#include "capture/frame_assembly.h"

namespace zkm37::capture::testing {

PacketSource::PacketSource(DeviceContext& ctx)
    : ctx_(ctx),
      raw_(ctx.stream.rawFrameCapacity),
      output_(ctx.stream.format != nullptr ? ctx.stream.format->imageSize : 0) {
  NewVideoFrame(ctx_, frame_);
}

void PacketSource::Feed(usb::UsbStatus status, std::span<const uint8_t> packet) {
  const PacketResult result = ProcessUsbPacket(ctx_, &frame_, status, packet);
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
