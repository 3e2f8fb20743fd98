// Frame assembly: from the camera's isochronous packets to delivered pictures.
//
// The camera sends one packet a millisecond on its video pipe, each empty or
// exactly P bytes long. Byte 0 is a marker: 0xFE for the header packet that
// starts a compressed frame, 0xFF for a filler (nothing to send), 0..127 for a
// data packet numbered within its frame. Bytes 1..P-1 are payload.
//
// The packet source (the class driver) keeps one raw frame buffer at a time
// and calls, in this order:
//   NewVideoFrame          for every raw frame it starts, the first included;
//   ProcessUsbPacket       for each packet, with the current frame's context.
//                          When startsFrame comes back set it first completes
//                          the current raw frame (ProcessRawVideoFrame) and
//                          starts a new one; then it appends the first
//                          keepBytes bytes of the packet (0 or all of it);
//   ProcessRawVideoFrame   for each completed raw frame: N kept packets of P
//                          bytes. It compacts the frame in place, replaces a
//                          spoiled frame by the substitute frame, decodes it and
//                          returns the picture's size, or 0 for none.
//
// Decisions of this driver where the camera's protocol leaves room:
//   - An empty packet has no marker. It is checked for its status like any
//     other packet, ticks the packet clock and the frame-rate gate (it is not a
//     header), and is otherwise neither a filler nor a data packet: it adds no
//     bytes, counts as nothing and cannot spoil a frame by its sequence.
//   - A header packet too short to hold its link indicator does not change the
//     link state.
//   - A raw frame with no packet (the packet source closes one when streaming
//     starts) is not a frame: it returns 0 and changes nothing, so it never
//     replaces the substitute frame with nothing.
//   - A frame whose kept packets would not fit its raw frame buffer is spoiled
//     at the first packet that does not fit; that packet is not kept, and the
//     frame is replaced by the substitute like any other spoiled frame.
//   - A substituted frame is decoded with the substitute's own length as its
//     byte budget and as the only readable bytes, so it decodes as it did when
//     it was good; the spoiled frame's budget would cut it short.
//   - A substitute longer than the raw frame buffer is not copied: the frame is
//     dropped as if the decoder had rejected it.
//   - The decoder is given only the frame's valid bytes; it never reads past
//     them, let alone past the raw frame buffer.
//   - A frame that does not decode may leave part of itself in the output
//     buffer (the picture is decoded straight into it); nothing is delivered
//     from it.
#pragma once

#include <cstdint>
#include <span>

#include "capture/device_context.h"
#include "common/stream_formats.h"
#include "platform/usb/usb_device.h"

namespace zkm37::capture {

// Camera configuration: clears frame building, FER, the counters, the packet
// and frame error records and the still state; the packet clock starts at 0
// and the first frame after a start is not discarded.
void ClearFrameState(DeviceContext& ctx);

// Camera initialisation: allocates the substitute buffer, zero-filled, and
// resets the collector. False when memory runs out.
bool AllocateSubstituteFrame(DeviceContext& ctx);
void FreeSubstituteFrame(DeviceContext& ctx);

// Bandwidth allocation, after the settings (and with them the packet clock and
// the FER probation length) have been loaded: the stream's format and packet
// size, the FER mode from the clock, the warm-up countdown ("Ms to Skip Pkts"),
// an empty substitute buffer and the gate set from the requested average frame
// time (100-nanosecond units).
void PrepareFrameBuilder(DeviceContext& ctx, const StreamFormat& format, uint32_t maxPacketSize,
                         int64_t averageFrameTime);

// Capture start: the link is taken as normal and no still marker is pending.
void ResetLinkState(DeviceContext& ctx);

// Bandwidth release, before the settings are saved: the packet clock becomes 0
// without FER, 1 while recovering, and stays as it is on probation, so a run
// with bad frames makes the next runs keep substitute copies until the
// probation length has passed, counted across runs.
void SettlePacketClock(DeviceContext& ctx);

void NewVideoFrame(DeviceContext& ctx, FrameContext& frame);

// One packet as received: its USB status and its bytes (empty or P bytes from
// a sound camera). `frame` is the current raw frame's context, or null when
// the packet source has none.
PacketResult ProcessUsbPacket(DeviceContext& ctx, FrameContext* frame, usb::UsbStatus status,
                              std::span<const uint8_t> packet);

// One completed raw frame: `rawFrame` is the whole raw frame buffer, holding
// `packetCount` kept packets of P bytes from its start; `output` receives the
// I420 picture. Returns the picture's size, or 0 when nothing is delivered.
uint32_t ProcessRawVideoFrame(DeviceContext& ctx, FrameContext& frame, std::span<uint8_t> output,
                              std::span<uint8_t> rawFrame, uint32_t packetCount);

}  // namespace zkm37::capture
