// A hand-built packet stream: a camera that sends frames of a fixed number of
// packets at a fixed frame rate, one packet a millisecond, with fillers in
// between. Frame k's id (k + 1, 16 bits) sits in its camera header (low byte
// at byte 0, high byte at byte 5), where the stand-in decoder finds it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/stream_formats.h"
#include "platform/usb/usb_device.h"

namespace zkm37::capture::testing {

class SyntheticCamera {
 public:
  SyntheticCamera(uint32_t packetSize, uint32_t packetsPerFrame, uint32_t framesPerSecond = 30);

  // The next millisecond's packet.
  void Next(usb::IsoPacket& packet);

  // Lets a test change a packet after it is made (faults); `frame` is the
  // frame's index (or the last frame's while filling) and `index` the packet's
  // index within it (0 = header; -1 for a filler).
  std::function<void(uint64_t tick, uint32_t frame, int32_t index, usb::IsoPacket& packet)> fault;

  uint64_t tick() const { return tick_; }
  uint32_t framesSent() const { return frame_; }
  static uint16_t FrameId(uint32_t frame) { return static_cast<uint16_t>(frame + 1); }
  // The id of the frame a picture at `format` shows, as the stand-in decoder
  // paints it (low byte in the luma, high byte in the chroma).
  static uint16_t PictureId(std::span<const uint8_t> picture, const StreamFormat& format);

 private:
  uint64_t FrameStart(uint32_t frame) const;

  uint32_t packetSize_;
  uint32_t packetsPerFrame_;
  uint32_t framesPerSecond_;
  uint64_t tick_ = 0;
  uint32_t frame_ = 0;  // frames started so far
};

}  // namespace zkm37::capture::testing
