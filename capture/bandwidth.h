// Bandwidth: which alternate setting of the camera's video interface a stream
// runs on, and the bandwidth policy's grant and reservations around it.
//
// The setting must be big enough for the compressed frames the format and
// frame rate need, no bigger than the "Max Pkt Size Allowed" cap, and, when
// other cameras of the policy hold bandwidth, a step ("Back off BW Alloc")
// below the largest the bus would grant.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "capture/device_context.h"
#include "capture/stream_records.h"
#include "common/status.h"

namespace zkm37::capture {

// Walks the configuration descriptor's interface descriptors of interface 0
// and notes each alternate setting's first endpoint packet size. Settings the
// descriptor does not list keep their earlier entries; settings above 8 are
// ignored. Reads nothing outside `descriptor`.
void BuildAltSettingTable(AltSettingTable& table, std::span<const uint8_t> descriptor);

// The lowest setting from 1 whose packet holds `need`, among the settings up
// to the highest one whose packet fits `cap`; never below the table's lowest.
uint32_t ChooseNeededAlt(const AltSettingTable& table, uint32_t need, uint32_t cap);

// The lowest alternate setting a stream of this size may run on.
uint32_t LowestAltFor(const AltSettingTable& table, const StreamFormat& format);

// A packet cap ("Max Pkt Size Allowed") below the packet size of the lowest
// setting a stream of this size may run on: no setting then fits both, and
// allocation fails however much bandwidth the bus has.
struct PacketCapShortfall {
  uint32_t cap;             // the setting's value
  uint32_t smallestPacket;  // the packet size of the size's lowest setting
};
std::optional<PacketCapShortfall> FindPacketCapShortfall(const AltSettingTable& table,
                                                         const StreamFormat& format, uint32_t cap);

// Frames a second for an average frame time (100-nanosecond units), 1..30.
uint32_t FramesPerSecond(int64_t averageFrameTime);

// Bytes a millisecond a stream of this format needs at `fps` (at least 4).
uint32_t BandwidthNeed(const StreamFormat& format, uint32_t fps);

// Before capture starts: loads the settings, prepares frame building, takes
// the policy's grant and selects an alternate setting. On success
// `rawFrameLength` is the raw frame buffer size the stream needs; on failure
// it is 0 and the status is STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS AllocateBandwidth(DeviceContext& ctx, const VideoDataFormat& format,
                           uint32_t& rawFrameLength);

// After capture stops: back to the idle reservation, grant released, packet
// clock and settings saved, alternate setting 0.
NTSTATUS FreeBandwidth(DeviceContext& ctx);

}  // namespace zkm37::capture
