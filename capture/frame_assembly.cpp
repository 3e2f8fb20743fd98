#include "capture/frame_assembly.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "common/byte_io.h"
#include "common/i420.h"
#include "common/log.h"

namespace zkm37::capture {

namespace {

bool IsHeader(std::span<const uint8_t> packet) {
  return !packet.empty() && packet[0] == kMarkerHeader;
}

// The packet is sound when its status is success and it is empty or P bytes
// long; otherwise the error is counted and recorded (first error only).
bool CheckPacket(DeviceContext& ctx, usb::UsbStatus status, size_t length) {
  if (status == usb::UsbStatus::kSuccess && (length == 0 || length == ctx.stream.maxPacketSize)) {
    return true;
  }
  ctx.counters.packetErrors.Increment();
  if (status != usb::UsbStatus::kSuccess) {
    if (ctx.packetErrorRecord.RecordFirst(kErrorPacketStatus, static_cast<uint32_t>(status))) {
      ZKM37_LOG(kFrames, kInfo, "first packet error of the stream: USB status %s",
                usb::UsbStatusName(status));
    }
  } else if (ctx.packetErrorRecord.RecordFirst(kErrorPacketLength, static_cast<uint32_t>(length))) {
    ZKM37_LOG(kFrames, kInfo, "first packet error of the stream: %zu bytes, not %u", length,
              ctx.stream.maxPacketSize);
  }
  return false;
}

void Spoil(FrameContext* frame) {
  if (frame != nullptr) frame->good = 0;
}

// Expecting a header means that data packets are refused until the next frame starts, so a
// collection never begins in the middle of a frame.
void ResetCollector(FrameBuilder& fb) {
  fb.substituteLength = 0;
  fb.expectedSequence = kMarkerHeader;
}

// A header is followed by 0, and the mask wraps the highest number back to 0, so long frames go on
// counting: 5 gives 6, 127 gives 0.
uint8_t NextSequence(uint8_t marker) {
  return marker == kMarkerHeader ? 0 : static_cast<uint8_t>((marker + 1) & kMaxSequence);
}

// A frame header tells whether the camera still knows its image size: bytes 4
// and 5 both zero make a blank header.
void UpdateLinkState(DeviceContext& ctx, std::span<const uint8_t> header) {
  if (header.size() <= kLinkIndicatorOffset + 1) return;
  FrameBuilder& fb = ctx.frames;
  const bool blank = header[kLinkIndicatorOffset] == 0 && header[kLinkIndicatorOffset + 1] == 0;
  const LinkState link = fb.linkState.get();
  if (blank) {
    // Only the step from normal to blank requests a still; further blank headers move to
    // LinkBlankAgain without raising the request again.
    if (link == LinkNormal) {
      fb.linkState.set(LinkBlank);
      fb.stillPending.set(true);
    } else {
      fb.linkState.set(LinkBlankAgain);
    }
  } else if (link != LinkNormal) {
    fb.linkState.set(LinkNormal);
  }
}

// Start-up: collects one whole frame into the substitute buffer. Returns true
// when `packet` is the header that ends the collected frame (streaming starts
// with it).
bool CollectPacket(DeviceContext& ctx, usb::UsbStatus status, std::span<const uint8_t> packet) {
  FrameBuilder& fb = ctx.frames;
  // Fillers are passed over before CheckPacket, so one with a bad status or length neither counts
  // as an error nor restarts the collection.
  if (!packet.empty() && packet[0] == kMarkerFiller) return false;
  if (!CheckPacket(ctx, status, packet.size())) {
    ResetCollector(fb);
    return false;
  }
  if (packet.empty()) return false;
  const uint8_t marker = packet[0];
  // This header is not copied: it belongs to the next frame, and substituteLength already covers
  // the whole collected one.
  if (marker == kMarkerHeader && fb.substituteLength > 0) return true;
  if (marker != fb.expectedSequence || !fb.substituteFrame) {
    ResetCollector(fb);
    return false;
  }
  const size_t payload = packet.size() - 1;
  // A frame that would reach the buffer's full size is given up, and collecting starts again at a
  // later header.
  if (fb.substituteLength + payload >= kSubstituteFrameSize) {
    ResetCollector(fb);
    return false;
  }
  std::memcpy(fb.substituteFrame.get() + fb.substituteLength, packet.data() + 1, payload);
  fb.substituteLength += static_cast<uint32_t>(payload);
  fb.expectedSequence = NextSequence(marker);
  return false;
}

PacketResult StreamPacket(DeviceContext& ctx, FrameContext* frame, usb::UsbStatus status,
                          std::span<const uint8_t> packet) {
  FrameBuilder& fb = ctx.frames;
  FrameCounters& counters = ctx.counters;
  PacketResult out;

  // After a restart the frame in progress is stale.
  if (!fb.resyncSeen.get() && frame != nullptr) {
    frame->good = 0;
    fb.resyncSeen.set(true);
  }
  if (!CheckPacket(ctx, status, packet.size())) {
    Spoil(frame);
    return out;
  }
  const bool header = IsHeader(packet);
  const GateOutput gate = fb.gate.Advance(header, fb.packetClock.get());
  if (frame != nullptr && frame->good == 0 && !header) return out;

  uint32_t n = 0;
  if (header) {
    out.startsFrame = gate.startsFrame;
    fb.expectedSequence = 0;
    n = static_cast<uint32_t>(packet.size());
    counters.framesStarted.Increment();
  } else if (packet.empty()) {
    return out;
  } else if (packet[0] == kMarkerFiller) {
    counters.fillerRun.Increment();
    if (counters.fillerRun.get() > counters.maxFillerRun.get()) {
      counters.maxFillerRun.set(counters.fillerRun.get());
    }
    return out;
  } else if (packet[0] == fb.expectedSequence) {
    fb.expectedSequence = NextSequence(packet[0]);
    n = static_cast<uint32_t>(packet.size());
  } else {
    if (ctx.packetErrorRecord.RecordFirst(kErrorPacketSequence,
                                          uint32_t{fb.expectedSequence} * 65536u + packet[0])) {
      ZKM37_LOG(kFrames, kInfo, "first packet error of the stream: sequence %u where %u was due",
                unsigned{packet[0]}, unsigned{fb.expectedSequence});
    }
    Spoil(frame);
  }
  counters.packetsAccepted.Increment();
  counters.fillerRun.set(0);

  if (out.startsFrame) fb.keptBytes = 0;
  if (!gate.keep) return out;
  if (n > ctx.stream.rawFrameCapacity - fb.keptBytes) {
    // The frame outgrew its raw frame buffer; it cannot decode whole.
    if (!out.startsFrame) Spoil(frame);
    return out;
  }
  fb.keptBytes += n;
  out.keepBytes = n;
  return out;
}

// Moves each packet's payload (bytes 1..P-1) down over the markers.
void CompactInPlace(uint8_t* raw, uint32_t packets, uint32_t packetSize) {
  const uint32_t payload = packetSize - 1;
  // Ascending order is required: each payload lands below its source and ends before the next
  // unread packet. With P = 384, packet 2 moves from byte 769 to byte 766; the ranges overlap,
  // hence memmove.
  for (uint32_t i = 0; i < packets; ++i) {
    std::memmove(raw + size_t{i} * payload, raw + size_t{i} * packetSize + 1, payload);
  }
}

// A frame that is too long leaves the previous copy and its length untouched, so the two stay
// consistent.
void KeepSubstitute(FrameBuilder& fb, const uint8_t* frame, uint32_t length) {
  if (!fb.substituteFrame || length > kSubstituteFrameSize) return;
  std::memcpy(fb.substituteFrame.get(), frame, length);
  fb.substituteLength = length;
}

}  // namespace

// The packet clock is zeroed too, so a stored clock must be loaded after this call for
// PrepareFrameBuilder to see it.
void ClearFrameState(DeviceContext& ctx) {
  FrameBuilder& fb = ctx.frames;
  fb.packetClock.set(0);
  fb.linkState.set(LinkNormal);
  fb.syncPhase = SyncSkip;
  fb.skipCountdown = 0;
  ResetCollector(fb);
  fb.ferMode.set(FerOff);
  fb.gate = FrameRateGate{};
  fb.resyncSeen.set(true);
  fb.stillPending.set(false);
  fb.keptBytes = 0;
  FrameCounters& c = ctx.counters;
  for (SharedWord<uint32_t>* counter :
       {&c.packetErrors, &c.packetsAccepted, &c.framesStarted, &c.rawFrames, &c.framesDelivered,
        &c.badFrames, &c.fillerRun, &c.maxFillerRun}) {
    counter->set(0);
  }
  ctx.packetErrorRecord.Clear();
  ctx.frameErrorRecord.Clear();
}

bool AllocateSubstituteFrame(DeviceContext& ctx) {
  FrameBuilder& fb = ctx.frames;
  // The trailing parentheses zero the buffer, and nothrow turns lack of memory into a null
  // pointer, which the return value reports. An earlier buffer is released either way.
  fb.substituteFrame.reset(new (std::nothrow) uint8_t[kSubstituteFrameSize]());
  ResetCollector(fb);
  return fb.substituteFrame != nullptr;
}

void FreeSubstituteFrame(DeviceContext& ctx) {
  ctx.frames.substituteFrame.reset();
  ResetCollector(ctx.frames);
}

void PrepareFrameBuilder(DeviceContext& ctx, const StreamFormat& format, uint32_t maxPacketSize,
                         int64_t averageFrameTime) {
  // Only the address is kept, so the format must outlive the stream.
  ctx.stream.format = &format;
  ctx.stream.maxPacketSize = maxPacketSize;
  ctx.stream.rawFrameCapacity = RawFrameCapacity(maxPacketSize, format);

  FrameBuilder& fb = ctx.frames;
  // A nonzero clock is what SettlePacketClock leaves behind after a run with bad frames or an
  // unfinished probation.
  fb.ferMode.set(fb.packetClock.get() != 0 ? FerProbation : FerOff);
  ResetCollector(fb);
  fb.syncPhase = SyncSkip;
  fb.skipCountdown = ctx.settings[kRowMsToSkipPackets];
  if (fb.substituteFrame) std::memset(fb.substituteFrame.get(), 0, kSubstituteFrameSize);
  fb.gate.Set(averageFrameTime);
  fb.keptBytes = 0;
}

void ResetLinkState(DeviceContext& ctx) {
  ctx.frames.linkState.set(LinkNormal);
  ctx.frames.stillPending.set(false);
}

void SettlePacketClock(DeviceContext& ctx) {
  FrameBuilder& fb = ctx.frames;
  switch (fb.ferMode.get()) {
    case FerOff:
      fb.packetClock.set(0);
      break;
    case FerRecover:
      // 1 is the smallest clock that still selects probation at the next start, so the probation
      // is counted from its beginning.
      fb.packetClock.set(1);
      break;
    case FerProbation:
      break;
  }
}

void NewVideoFrame(DeviceContext& /*ctx*/, FrameContext& frame) {
  frame.good = 1;
}

PacketResult ProcessUsbPacket(DeviceContext& ctx, FrameContext* frame, usb::UsbStatus status,
                              std::span<const uint8_t> packet) {
  FrameBuilder& fb = ctx.frames;
  // Every packet ticks the clock, including skipped, failed and empty ones and those ignored while
  // the link is down, because the gate and the probation use it as their time.
  fb.packetClock.Increment();

  // This comes before the link test so that a header that is no longer blank restores the link and
  // is itself processed.
  if (IsHeader(packet)) UpdateLinkState(ctx, packet);
  // While the link is down the worker thread repairs it; nothing is taken.
  if (fb.linkState.get() != LinkNormal) return {};

  switch (fb.syncPhase) {
    case SyncSkip:
      if (fb.skipCountdown > 0) {
        --fb.skipCountdown;
        return {};
      }
      // After the countdown, packets are still dropped up to the next header, which then falls
      // through to become the first collected packet.
      if (!IsHeader(packet)) return {};
      fb.syncPhase = SyncCollect;
      [[fallthrough]];
    case SyncCollect:
      // The header that ends the collection falls through to StreamPacket, so no packet is lost
      // between the phases.
      if (!CollectPacket(ctx, status, packet)) return {};
      fb.syncPhase = SyncStream;
      [[fallthrough]];
    case SyncStream:
      break;
  }
  return StreamPacket(ctx, frame, status, packet);
}

uint32_t ProcessRawVideoFrame(DeviceContext& ctx, FrameContext& frame, std::span<uint8_t> output,
                              std::span<uint8_t> rawFrame, uint32_t packetCount) {
  const StreamSetup& stream = ctx.stream;
  if (stream.format == nullptr || stream.maxPacketSize < 2) return 0;
  const StreamFormat& format = *stream.format;
  if (output.size() < format.imageSize) return 0;
  const uint32_t packetSize = stream.maxPacketSize;
  // The packets lie inside the buffer whatever count the packet source claims.
  const uint32_t packets =
      static_cast<uint32_t>(std::min<size_t>(packetCount, rawFrame.size() / packetSize));
  if (packets == 0) return 0;

  FrameBuilder& fb = ctx.frames;
  FrameCounters& counters = ctx.counters;
  counters.rawFrames.Increment();
  const uint32_t length = packets * (packetSize - 1);

  bool usable = false;
  uint32_t validBytes = 0;  // the compacted frame or the substitute, from byte 0
  if (frame.good != 0) {
    CompactInPlace(rawFrame.data(), packets, packetSize);
    switch (fb.ferMode.get()) {
      case FerRecover:
        KeepSubstitute(fb, rawFrame.data(), length);
        break;
      case FerProbation:
        if (fb.packetClock.get() <= fb.ferProbationLength) {
          KeepSubstitute(fb, rawFrame.data(), length);
        } else {
          fb.ferMode.set(FerOff);
        }
        break;
      case FerOff:
        break;
    }
    usable = true;
    validBytes = length;
  } else {
    counters.badFrames.Increment();
    if (ctx.frameErrorRecord.RecordFirst(kErrorFrameSubstituted, 0)) {
      ZKM37_LOG(kFrames, kInfo,
                "first bad frame of the stream (frame %u): the last good one stands in",
                counters.rawFrames.get());
    }
    fb.ferMode.set(FerRecover);
    if (fb.substituteLength <= rawFrame.size()) {
      ZKM37_LOG(kFrames, kDebug, "frame %u is bad: the last good one (%u bytes) stands in",
                counters.rawFrames.get(), fb.substituteLength);
      if (fb.substituteLength > 0) {
        std::memcpy(rawFrame.data(), fb.substituteFrame.get(), fb.substituteLength);
      }
      validBytes = fb.substituteLength;
      frame.good = 1;  // shown, but neither counted as delivered nor marked
    }
  }

  uint32_t bytesReturned = 0;
  if (frame.good != 0) {
    bool decoded = false;
    if (validBytes >= kRawHeaderSize) {
      std::lock_guard<kernel::Mutex> lock(ctx.driver->decoderLock);
      StoreLe32(rawFrame.data() + kRawBudgetOffset, validBytes);
      rawFrame[kRawQualityOffset] = kDriverQualityType;
      // Nothing is delivered from a frame that fails, so the decoder may
      // write the picture straight into the output.
      decoded = ctx.driver->decoder.DecodeFrameDirect(
          ctx.decoderSettings, rawFrame.first(validBytes), output, format.decodeWidth,
          format.decodeHeight, format.outputWidth, format.outputHeight, stream.fourcc,
          bytesReturned);
    }
    if (!decoded) {
      frame.good = 0;
      bytesReturned = 0;
    }
  }
  if (frame.good == 0) {
    counters.badFrames.Increment();
    if (ctx.frameErrorRecord.RecordFirst(kErrorDecodeFailed, 0)) {
      ZKM37_LOG(kFrames, kInfo, "first frame of the stream that did not decode (frame %u)",
                counters.rawFrames.get());
    }
  }
  const bool delivered = frame.good != 0 && usable && bytesReturned != 0;
  if (delivered) counters.framesDelivered.Increment();

  // The still marker: bit 0 of the last luma byte, set exactly in the first
  // good picture after a still request.
  if (stream.fourcc == kFourccI420) {
    const I420Layout layout{format.outputWidth, format.outputHeight};
    uint8_t& markerByte = output[layout.stillMarkerOffset()];
    if (delivered && fb.stillPending.Exchange(false)) {
      markerByte = static_cast<uint8_t>(markerByte | 1);
    } else {
      markerByte = static_cast<uint8_t>(markerByte & ~1);
    }
  }
  return bytesReturned;
}

}  // namespace zkm37::capture
