// The payloads of the camera daemon's requests and answers (see ks_wire.h for
// the framing). All numbers little-endian; every request payload has a fixed
// size except the property requests, whose payload is the KS property buffer
// itself. A payload of the wrong size or with a field out of range does not
// parse, and the daemon answers STATUS_INVALID_PARAMETER without acting on it.
//
//   kDeviceInfo        request: empty
//                      answer:  u32 device state, u32 flags (DeviceFlag),
//                               u32 stream state, u16 n + name, u16 n + hardware id
//   kStreamInfo        request: empty
//                      answer:  u32 possible instances, u32 format count, then per
//                               format: u32 width, u32 height, u32 image size,
//                               u32 fourcc, u64 min frame time, u64 max frame time
//   kDataIntersection  request: u32 width, u32 height, u32 fourcc, u64 frame time
//                      answer:  u32 format index, u32 width, u32 height,
//                               u32 image size, u64 frame time, u32 bit rate
//                      (STATUS_NO_MATCH when no offered format matches)
//   kOpenStream        request: u32 format index, u64 average frame time
//                      answer:  u32 image size
//   kCloseStream       request: empty
//   kSetState          request: u32 state (StreamState)
//                      answer:  empty; with STATUS_BUFFER_TOO_SMALL (the camera's
//                               packet cap setting is below the smallest packet
//                               the stream's size runs with) u32 packet cap,
//                               u32 smallest packet (PacketCapShortfall);
//                               STATUS_INSUFFICIENT_RESOURCES: the bus or the
//                               bandwidth policy granted too little
//   kReadFrame         request: u32 time-out in ms (at most kMaxReadTimeoutMs)
//                      answer:  u32 sequence, u32 frames dropped before it,
//                               u64 capture time (ms), then the I420 picture
//                      (STATUS_TIMEOUT when no picture came in time)
//   kGetProperty       request: the KS property buffer (common/property_buffer.h):
//   kSetProperty                the 24-byte header, then the data buffer;
//                               for a get the data is the caller's buffer (its
//                               length is the caller's buffer size)
//                      answer:  the data bytes the driver transferred (a get's
//                               output, after the header)
//   kPower             request: u32 device power state 1 (D0, full) .. 4 (D3, off)
//   kSnapshotButton    request: u32 action (ButtonAction)
//   kPictureTiming     request: empty
//                      answer:  u32 sequence, u64 packet time, u64 queued time,
//                               u64 answer time (PictureTiming), of the last
//                               picture this connection read; each in
//                               microseconds of CLOCK_MONOTONIC, so a client on
//                               the same machine compares them with its own
//                               clock (STATUS_INVALID_DEVICE_STATE when it read none)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/property_buffer.h"
#include "common/status.h"
#include "platform/ks/ks_wire.h"

namespace zkm37::ks {

inline constexpr uint32_t kMaxReadTimeoutMs = 10000;  // a read request's own limit
using wire::kPropertyHeaderSize;
inline constexpr size_t kMaxNameLength = 256;

using StreamState = wire::RunState;
enum class ButtonAction : uint32_t { kRelease = 0, kPress = 1, kClick = 2 };
enum DeviceFlag : uint32_t {
  kDeviceEmulated = 1,
  kDeviceStreamOpen = 2,
};

struct Guid {
  std::array<uint8_t, 16> bytes{};  // as stored in memory (first three fields little-endian)
  bool operator==(const Guid&) const = default;
};
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (braces allowed); nullopt when malformed.
std::optional<Guid> ParseGuid(std::string_view text);
std::string FormatGuid(const Guid& guid);

struct DeviceInfo {
  uint32_t deviceState = 0;
  uint32_t flags = 0;
  uint32_t streamState = 0;
  std::string name;
  std::string hardwareId;
};

struct FormatInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t imageSize = 0;
  uint32_t fourcc = 0;
  uint64_t minFrameTime = 0;  // 100-ns units
  uint64_t maxFrameTime = 0;
};

struct StreamInfo {
  uint32_t possibleInstances = 1;
  std::vector<FormatInfo> formats;
};
inline constexpr size_t kMaxFormats = 16;

struct IntersectionRequest {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fourcc = 0;
  uint64_t averageFrameTime = 0;
};

struct IntersectionAnswer {
  uint32_t formatIndex = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t imageSize = 0;
  uint64_t averageFrameTime = 0;
  uint32_t bitRate = 0;
};

struct OpenStreamRequest {
  uint32_t formatIndex = 0;
  uint64_t averageFrameTime = 0;
};

struct FrameHeader {
  uint32_t sequence = 0;
  uint32_t dropped = 0;
  uint64_t timeMs = 0;
};
inline constexpr size_t kFrameHeaderSize = 16;

// Where the time between the camera and a client goes, for one picture: the
// packet that completed its frame came from the USB source (packetUs), the
// decoded picture was ready: joined the queue, or was handed to the read
// already waiting for it (queuedUs), its read's answer was handed to the
// socket (answeredUs).
struct PictureTiming {
  uint32_t sequence = 0;
  uint64_t packetUs = 0;
  uint64_t queuedUs = 0;
  uint64_t answeredUs = 0;
};
inline constexpr size_t kPictureTimingSize = 28;

// Why a stream could not start: the camera's "Max Pkt Size Allowed" setting
// is below the packet size of the lowest alternate setting its size runs on.
struct PacketCapShortfall {
  uint32_t packetCap = 0;
  uint32_t smallestPacket = 0;
};
inline constexpr size_t kPacketCapShortfallSize = 8;

struct PropertyRequest {
  wire::PropertyHeader header;
  std::span<const uint8_t> buffer;  // the whole KS buffer, header included
};
inline constexpr size_t kMaxPropertyBuffer = 4096;

// Encoders append to `out`.
void EncodeDeviceInfo(const DeviceInfo& v, std::vector<uint8_t>& out);
void EncodeStreamInfo(const StreamInfo& v, std::vector<uint8_t>& out);
void EncodeIntersectionRequest(const IntersectionRequest& v, std::vector<uint8_t>& out);
void EncodeIntersectionAnswer(const IntersectionAnswer& v, std::vector<uint8_t>& out);
void EncodeOpenStream(const OpenStreamRequest& v, std::vector<uint8_t>& out);
void EncodeU32(uint32_t v, std::vector<uint8_t>& out);
void EncodeFrameHeader(const FrameHeader& v, std::vector<uint8_t>& out);
void EncodePacketCapShortfall(const PacketCapShortfall& v, std::vector<uint8_t>& out);

// Parsers: nullopt when the payload has the wrong size or a field is out of range.
std::optional<DeviceInfo> ParseDeviceInfo(std::span<const uint8_t> p);
std::optional<StreamInfo> ParseStreamInfo(std::span<const uint8_t> p);
std::optional<IntersectionRequest> ParseIntersectionRequest(std::span<const uint8_t> p);
std::optional<IntersectionAnswer> ParseIntersectionAnswer(std::span<const uint8_t> p);
std::optional<OpenStreamRequest> ParseOpenStream(std::span<const uint8_t> p);
std::optional<StreamState> ParseSetState(std::span<const uint8_t> p);
std::optional<uint32_t> ParseReadFrame(std::span<const uint8_t> p);  // the time-out
std::optional<FrameHeader> ParseFrameHeader(std::span<const uint8_t> p);
void EncodePictureTiming(const PictureTiming& v, std::vector<uint8_t>& out);
std::optional<PictureTiming> ParsePictureTiming(std::span<const uint8_t> p);
std::optional<PacketCapShortfall> ParsePacketCapShortfall(std::span<const uint8_t> p);
std::optional<uint32_t> ParsePower(std::span<const uint8_t> p);  // 1..4
std::optional<ButtonAction> ParseButton(std::span<const uint8_t> p);
// The flags must say get for kGetProperty and set for kSetProperty; the buffer
// is at most kMaxPropertyBuffer bytes.
std::optional<PropertyRequest> ParsePropertyRequest(Code code, std::span<const uint8_t> p);

}  // namespace zkm37::ks
