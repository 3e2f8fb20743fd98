/*
 * Produces one packet per call of Next: part of a frame, filler or nothing. Next has Plan choose
 * and build the packet, applies the matching packet faults, and then lets Advance move on. A
 * repeated packet skips Advance, so the same frame packet is planned again on the next tick. Frame
 * rules act earlier, when a frame falls due or starts.
 */
#include "emulator/video/packet_stream.h"

#include <algorithm>

namespace zkm37::emulator {
namespace {

void Filler(uint16_t packetSize, usb::IsoPacket& out) {
  out.bytes.assign(packetSize, 0);
  out.bytes[0] = 0xFF;
}

}  // namespace

// The clamp keeps fps_ from being zero, which DueTick divides by, and allows at most one frame per
// tick.
PacketStream::PacketStream(const FaultScript& script, uint64_t seed, uint32_t framesPerSecond)
    : script_(script),
      random_(seed ^ 0x7A6B6D3337ull),
      fps_(std::clamp<uint32_t>(framesPerSecond, 1, 1000)) {}

// Counts from the start of the run and rounds up, so rounding errors do not add up: at 30 frames a
// second the frames are due after 0, 34, 67 and 100 ticks.
uint64_t PacketStream::DueTick(uint64_t framesInRun) const {
  return runStart_ + (framesInRun * 1000 + fps_ - 1) / fps_;
}

// nextFrame_ and blankUntilSize_ are left alone, so frame numbers and a lasting blank carry over
// into the next run.
void PacketStream::StopRun() {
  running_ = false;
  sending_ = false;
  fillerDue_ = 0;
  fillerTaken_ = false;
  stall_ = Stall::kNone;
  repeated_ = false;
}

// Byte 0 is the marker, so each packet carries packetSize - 1 frame bytes: at size 10, packet 2
// holds bytes 18 to 26. Whatever lies past the frame's end stays zero.
void PacketStream::FramePacket(uint64_t index, uint16_t packetSize, usb::IsoPacket& out) const {
  out.bytes.assign(packetSize, 0);
  out.bytes[0] = index == 0 ? 0xFE : static_cast<uint8_t>((index - 1) % 128);
  const size_t payload = packetSize - 1u;
  const size_t offset = index * payload;
  if (offset < frame_.size()) {
    const size_t n = std::min(payload, frame_.size() - offset);
    std::copy_n(frame_.begin() + static_cast<std::ptrdiff_t>(offset), n, out.bytes.begin() + 1);
  }
}

bool PacketStream::StartFrame(uint64_t tick, uint16_t packetSize, FrameMaker& maker) {
  // More than a frame period late (after a stall, or when the packets cannot
  // keep up): the frame clock starts again from here instead of catching up.
  if (tick >= DueTick(framesInRun_ + 1)) {
    runStart_ = tick;
    framesInRun_ = 0;
  }
  const uint64_t number = nextFrame_++;
  fillerTaken_ = false;
  bool blank = blankUntilSize_;
  for (const FrameRule& rule : script_.frameRules) {
    if (!rule.frames.Contains(number)) continue;
    if (rule.kind == FrameFaultKind::kBlank) blank = true;
    // Also sets the member, so later frames start out blank too.
    if (rule.kind == FrameFaultKind::kBlankUntilSize) blank = blankUntilSize_ = true;
  }
  // When no frame is made, its number and its place in the schedule are still used up.
  if (!maker.MakeFrame(tick, number, packetSize, frame_)) {
    ++framesInRun_;
    return false;
  }
  if (blank && frame_.size() > kLinkIndicatorFrameOffset + 1) {
    frame_[kLinkIndicatorFrameOffset] = 0;
    frame_[kLinkIndicatorFrameOffset + 1] = 0;
  }
  const size_t payload = packetSize - 1u;
  sending_ = true;
  sendingNumber_ = number;
  nextPacket_ = 0;
  framePacketSize_ = packetSize;
  // Rounds up, so 20 bytes at 9 per packet take 3 packets; an empty frame still sends its header
  // packet.
  packetsInFrame_ = std::max<uint64_t>(1, (frame_.size() + payload - 1) / payload);
  return true;
}

bool PacketStream::Plan(uint64_t tick, uint16_t packetSize, FrameMaker& maker, Planned& planned,
                        usb::IsoPacket& out) {
  // A frame under way goes on to its last packet; due times and stalls matter only between frames.
  if (sending_) {
    planned = {Planned::kFrame, sendingNumber_, nextPacket_};
    FramePacket(nextPacket_, packetSize, out);
    return true;
  }
  if (stall_ != Stall::kNone && stallEnd_ != kOpenEnd && tick >= stallEnd_) stall_ = Stall::kNone;
  if (stall_ == Stall::kNone && tick >= DueTick(framesInRun_)) {
    // A frame is due. Its filler and stall rules act before it starts, once.
    if (!fillerTaken_) {
      // Filler goes out over many ticks, and without this flag each of them would add the rule's
      // count again.
      fillerTaken_ = true;
      for (const FrameRule& rule : script_.frameRules) {
        if (!rule.frames.Contains(nextFrame_)) continue;
        if (rule.kind == FrameFaultKind::kFiller) fillerDue_ += rule.value;
        if (rule.kind == FrameFaultKind::kStallFiller ||
            rule.kind == FrameFaultKind::kStallSilent) {
          stall_ = rule.kind == FrameFaultKind::kStallFiller ? Stall::kFiller : Stall::kSilent;
          stallEnd_ = rule.value == kOpenEnd ? kOpenEnd : tick + rule.value;
        }
      }
      if (stall_ != Stall::kNone) {
        // The stalled frame is never sent; its number is used up.
        ++nextFrame_;
        ++framesInRun_;
        fillerTaken_ = false;
        fillerDue_ = 0;
      }
    }
    if (stall_ == Stall::kNone) {
      if (fillerDue_ > 0) {
        planned = {Planned::kDueFiller, 0, 0};
        Filler(packetSize, out);
        return true;
      }
      if (StartFrame(tick, packetSize, maker)) {
        planned = {Planned::kFrame, sendingNumber_, 0};
        FramePacket(0, packetSize, out);
        return true;
      }
    }
  }
  planned = {Planned::kIdle, 0, 0};
  if (stall_ == Stall::kSilent) {
    out.bytes.clear();
    return false;
  }
  Filler(packetSize, out);
  return true;
}

void PacketStream::Advance(const Planned& planned) {
  if (planned.kind == Planned::kFrame) {
    if (++nextPacket_ >= packetsInFrame_) {
      sending_ = false;
      ++framesInRun_;
    }
  } else if (planned.kind == Planned::kDueFiller) {
    --fillerDue_;
  }
}

// Expects to be called once per tick, with `tick` rising.
void PacketStream::Next(uint64_t tick, bool capturing, uint16_t packetSize, FrameMaker& maker,
                        usb::IsoPacket& out) {
  out.status = usb::UsbStatus::kSuccess;
  out.bytes.clear();
  // A size below 2 leaves no room for frame bytes, and StartFrame would divide by zero.
  if (!capturing || packetSize < 2) {
    StopRun();
    last_ = out;
    return;
  }
  if (!running_) {
    running_ = true;
    runStart_ = tick;
    framesInRun_ = 0;
  }
  // Packet offsets are worked out from the packet size, so a frame cannot go on at another size.
  if (sending_ && framePacketSize_ != packetSize) sending_ = false;  // the frame is abandoned

  Planned planned;
  Plan(tick, packetSize, maker, planned, out);

  bool repeat = false;
  faults_.clear();
  // Runs through all the rules even after a match, so a random rule's chance is taken whether or
  // not others apply.
  for (const PacketRule& rule : script_.packetRules) {
    bool matched = false;
    switch (rule.where) {
      case PacketRule::Where::kTicks:
        matched = rule.ticks.Contains(tick);
        break;
      case PacketRule::Where::kFramePackets:
        matched = planned.kind == Planned::kFrame && rule.frames.Contains(planned.frameNumber) &&
                  rule.packets.Contains(planned.packetIndex);
        break;
      case PacketRule::Where::kRandom:
        matched = random_.Chance(rule.ratePerMillion);
        break;
    }
    if (!matched) continue;
    if (rule.fault.kind == PacketFaultKind::kRepeat) {
      // After a repeat the same frame packet is planned again and matches the same rule; repeated_
      // lets it through this time, or it would never be sent.
      repeat = repeat || !repeated_;
    } else {
      faults_.push_back(&rule.fault);
    }
  }
  if (repeat) {
    // The previous packet again; the planned one goes out next tick.
    repeated_ = true;
    out = last_;
    return;
  }
  // Faults apply in script order, each to what the last one left: "drop" then "length 12" gives 12
  // zero bytes, the other order an empty packet.
  for (const PacketFault* fault : faults_) {
    switch (fault->kind) {
      case PacketFaultKind::kStatus:
        out.status = fault->status;
        if (fault->status == usb::UsbStatus::kNoDevice) out.bytes.clear();
        break;
      case PacketFaultKind::kLength:
        out.bytes.resize(fault->value, 0);
        break;
      case PacketFaultKind::kDrop:
        out.bytes.clear();
        out.status = usb::UsbStatus::kSuccess;
        break;
      case PacketFaultKind::kMarker:
        if (!out.bytes.empty()) out.bytes[0] = static_cast<uint8_t>(fault->value);
        break;
      case PacketFaultKind::kRepeat:
        break;
    }
  }
  // Moves on even if the packet was dropped or damaged, so it is not sent later.
  Advance(planned);
  repeated_ = false;
  // Saved after the faults, so a repeat sends the packet as the host saw it.
  last_ = out;
}

}  // namespace zkm37::emulator
