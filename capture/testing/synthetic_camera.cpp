/*
 * Makes one packet per tick: a frame's header, one of its data packets or a filler, depending on
 * where the tick falls between the computed frame starts. `frame_` counts the frames started, so
 * the current one is `frame_ - 1`.
 */
#include "capture/testing/synthetic_camera.h"

#include "common/i420.h"
#include "common/stream_formats.h"

namespace zkm37::capture::testing {

SyntheticCamera::SyntheticCamera(uint32_t packetSize, uint32_t packetsPerFrame,
                                 uint32_t framesPerSecond)
    : packetSize_(packetSize),
      packetsPerFrame_(packetsPerFrame),
      framesPerSecond_(framesPerSecond) {}

uint16_t SyntheticCamera::PictureId(std::span<const uint8_t> picture, const StreamFormat& format) {
  const I420Layout layout{format.outputWidth, format.outputHeight};
  // Frame 299 has id 300 (0x012C): luma 0x2C and chroma 0x01 give 300 back.
  return static_cast<uint16_t>(picture[0] | picture[layout.cbOffset()] << 8);
}

uint64_t SyntheticCamera::FrameStart(uint32_t frame) const {
  // Multiplying before dividing keeps the starts from drifting: 0, 33, 66, 100 at 30 frames per
  // second. The rate must be 1 to 1000; above that, two frames would share a tick and `Next` would
  // miss the second start.
  return uint64_t{frame} * 1000 / framesPerSecond_;
}

void SyntheticCamera::Next(usb::IsoPacket& packet) {
  packet.status = usb::UsbStatus::kSuccess;
  packet.bytes.assign(packetSize_, 0);
  uint32_t frame = frame_;
  int32_t index = -1;
  // The start is tested first, so a new frame cuts short one whose packets outlast the interval.
  if (tick_ == FrameStart(frame_)) {
    frame = frame_++;
    index = 0;
  } else if (frame_ > 0 && tick_ - FrameStart(frame_ - 1) < packetsPerFrame_) {
    frame = frame_ - 1;
    index = static_cast<int32_t>(tick_ - FrameStart(frame));
  }
  const uint16_t id = FrameId(frame);
  if (index == 0) {
    packet.bytes[0] = kMarkerHeader;
    packet.bytes[kLinkIndicatorOffset] = 0x12;  // the camera's link indicator
    packet.bytes[kLinkIndicatorOffset + 1] = 0x34;
    packet.bytes[1] = static_cast<uint8_t>(id);       // header byte 0
    packet.bytes[6] = static_cast<uint8_t>(id >> 8);  // header byte 5
  } else if (index > 0) {
    packet.bytes[0] = static_cast<uint8_t>((index - 1) & kMaxSequence);
    for (uint32_t i = 1; i < packetSize_; ++i) packet.bytes[i] = static_cast<uint8_t>(id + i);
  } else {
    packet.bytes[0] = kMarkerFiller;
  }
  if (fault) fault(tick_, frame, index, packet);
  ++tick_;
}

}  // namespace zkm37::capture::testing
