// The camera's isochronous stream: frames cut into packets, one packet a tick.
//
// While capturing, the camera starts a frame at the frame rate it is given,
// or as soon as the previous one is out when the packet size cannot keep up.
// A frame goes out as a header packet (marker 0xFE) followed by data packets
// numbered 0, 1, ... modulo 128; every packet is exactly P bytes, the last one
// padded with zeros. The frame's bytes (the camera's 13-byte header, then the
// scan) run on from one packet's payload into the next, so the header packet
// carries the header and the scan's first bytes. Between frames the camera
// sends filler packets (marker 0xFF); when it is not capturing, empty ones.
//
// The faults of a fault script are applied here, packet by packet.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/video/fault_script.h"
#include "platform/usb/usb_device.h"

namespace zkm37::emulator {

// Makes the bytes of one frame: the 13-byte camera header and the scan.
class FrameMaker {
 public:
  virtual ~FrameMaker() = default;
  // The frame that starts at `tick` with number `frameNumber`, cut into
  // packets of `packetSize` bytes. False when no frame can be made.
  virtual bool MakeFrame(uint64_t tick, uint64_t frameNumber, uint16_t packetSize,
                         std::vector<uint8_t>& frame) = 0;
};

// A deterministic 64-bit generator (splitmix64).
class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // True with probability ppm / 1000000.
  bool Chance(uint32_t ppm) { return Next() % 1000000 < ppm; }

 private:
  uint64_t state_;
};

// The camera header, bytes 0-12 of every frame.
inline constexpr size_t kCameraHeaderSize = 13;
// Frame bytes 3 and 4 travel as header packet bytes 4 and 5: the link indicator.
inline constexpr size_t kLinkIndicatorFrameOffset = 3;

class PacketStream {
 public:
  PacketStream(const FaultScript& script, uint64_t seed, uint32_t framesPerSecond);

  // The packet of tick `tick` (ticks count up by one per call). `packetSize`
  // is P, the current alternate setting's; `capturing` whether the camera
  // streams at all.
  void Next(uint64_t tick, bool capturing, uint16_t packetSize, FrameMaker& maker,
            usb::IsoPacket& out);

  // The host sent the image size: blank headers of blank-until-size end.
  void ImageSizeSent() { blankUntilSize_ = false; }

  // Capture stopped (whether or not a packet was taken meanwhile): the frame
  // in flight is dropped and a stall ends.
  void CaptureStopped() { StopRun(); }

  // Frame numbers handed out so far (the next frame's number).
  uint64_t frameCount() const { return nextFrame_; }

 private:
  enum class Stall { kNone, kFiller, kSilent };
  struct Planned {
    enum Kind { kIdle, kDueFiller, kFrame };
    Kind kind = kIdle;  // a packet of a frame, a filler before one, or idle
    uint64_t frameNumber = 0;
    uint64_t packetIndex = 0;  // 0 = header packet
  };

  // The packet the camera means to send at `tick`, in out; false when the
  // camera sends nothing (an empty packet).
  bool Plan(uint64_t tick, uint16_t packetSize, FrameMaker& maker, Planned& planned,
            usb::IsoPacket& out);
  bool StartFrame(uint64_t tick, uint16_t packetSize, FrameMaker& maker);
  void FramePacket(uint64_t index, uint16_t packetSize, usb::IsoPacket& out) const;
  void Advance(const Planned& planned);
  uint64_t DueTick(uint64_t framesInRun) const;
  void StopRun();

  const FaultScript& script_;
  SeededRandom random_;
  uint32_t fps_;

  bool running_ = false;  // capturing on the previous tick
  uint64_t runStart_ = 0;
  uint64_t framesInRun_ = 0;
  uint64_t nextFrame_ = 0;

  std::vector<uint8_t> frame_;  // the frame being sent
  bool sending_ = false;
  uint64_t sendingNumber_ = 0;
  uint64_t nextPacket_ = 0;
  uint64_t packetsInFrame_ = 0;
  uint16_t framePacketSize_ = 0;

  uint64_t fillerDue_ = 0;  // filler packets still to send before the next frame
  bool fillerTaken_ = false;
  Stall stall_ = Stall::kNone;
  uint64_t stallEnd_ = 0;
  bool blankUntilSize_ = false;

  bool repeated_ = false;                   // the planned packet was already replaced by a repeat
  usb::IsoPacket last_;                     // the previous packet delivered
  std::vector<const PacketFault*> faults_;  // scratch: this tick's faults
};

}  // namespace zkm37::emulator
