// The stream-class records the driver reads and writes: data formats, data
// ranges and the capture stream's description, laid out byte for byte as
// applications send and receive them (packed, little-endian).
//
// A video data format is a 64-byte data-format header, a 48-byte video-info
// header and a bitmap header (40 bytes here); a video data range carries the
// four flags and the 128-byte capability block between the header and the
// video-info header.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bitmap.h"
#include "common/stream_formats.h"

namespace zkm37::capture {

static_assert(std::endian::native == std::endian::little,
              "the stream records are laid out for a little-endian host");

#pragma pack(push, 1)
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  std::array<uint8_t, 8> data4;

  bool operator==(const Guid&) const = default;
};

struct Rect {
  int32_t left, top, right, bottom;
  bool operator==(const Rect&) const = default;
};

struct Size2 {
  int32_t cx, cy;
  bool operator==(const Size2&) const = default;
};

// The header of every data format and data range.
struct DataFormatHeader {
  uint32_t formatSize;  // the whole record, this header included
  uint32_t flags;
  uint32_t sampleSize;
  uint32_t reserved;
  Guid majorFormat;
  Guid subFormat;
  Guid specifier;
};

struct VideoInfoHeader {
  Rect source;
  Rect target;
  uint32_t bitRate;
  uint32_t bitErrorRate;
  int64_t averageTimePerFrame;  // 100-nanosecond units
};

// What a format offers: sizes, cropping, frame intervals and bit rates.
struct VideoStreamConfigCaps {
  Guid guid;
  uint32_t videoStandard;
  Size2 inputSize;
  Size2 minCroppingSize;
  Size2 maxCroppingSize;
  int32_t cropGranularityX;
  int32_t cropGranularityY;
  int32_t cropAlignX;
  int32_t cropAlignY;
  Size2 minOutputSize;
  Size2 maxOutputSize;
  int32_t outputGranularityX;
  int32_t outputGranularityY;
  int32_t stretchTapsX;
  int32_t stretchTapsY;
  int32_t shrinkTapsX;
  int32_t shrinkTapsY;
  uint32_t padding;  // the 64-bit intervals that follow sit on an 8-byte boundary
  int64_t minFrameInterval;
  int64_t maxFrameInterval;
  int32_t minBitsPerSecond;
  int32_t maxBitsPerSecond;
};

// A video data format: what a stream is opened with.
struct VideoDataFormat {
  DataFormatHeader header;
  VideoInfoHeader videoInfo;
  BitmapInfoHeader bitmap;
};

// A video data range: what a stream offers, and what an application proposes.
struct VideoDataRange {
  DataFormatHeader header;
  uint32_t fixedSizeSamples;
  uint32_t temporalCompression;
  uint32_t streamDescriptionFlags;
  uint32_t memoryAllocationFlags;
  VideoStreamConfigCaps caps;
  VideoInfoHeader videoInfo;
  BitmapInfoHeader bitmap;
};
#pragma pack(pop)

static_assert(sizeof(Guid) == 16);
static_assert(sizeof(DataFormatHeader) == 64);
static_assert(sizeof(VideoInfoHeader) == 48);
static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(sizeof(VideoStreamConfigCaps) == 128);
static_assert(offsetof(VideoStreamConfigCaps, minFrameInterval) == 104);
static_assert(sizeof(VideoDataFormat) == 152);
static_assert(sizeof(VideoDataRange) == 296);

// The video major type, the I420 subtype and the video-info specifier.
inline constexpr Guid kMajorTypeVideo = {
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr Guid kSubtypeI420 = {
    0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr Guid kSpecifierVideoInfo = {
    0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// The image device interface class.
inline constexpr const char* kImageInterfaceClass = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

inline constexpr int64_t kMinFrameInterval = static_cast<int64_t>(kMinFrameTime);
inline constexpr int64_t kMaxFrameInterval = static_cast<int64_t>(kMaxFrameTime);
// Stream description flag of a capture stream.
inline constexpr uint32_t kStreamDescriptionCapture = 1;

// The stream's six offered ranges, in offered order.
const std::array<VideoDataRange, kStreamFormatCount>& OfferedRanges();

// The description the stream-information request returns.
inline constexpr uint32_t kStreamCount = 1;
inline constexpr uint32_t kDevicePropertySetCount = 4;
inline constexpr uint32_t kStreamPropertySetCount = 2;  // connection and dropped frames

enum class DataFlow : uint32_t { kIn = 1, kOut = 2 };

struct StreamInformation {
  uint32_t possibleInstances = 1;
  DataFlow dataFlow = DataFlow::kOut;
  bool dataAccessible = true;
  uint32_t formatCount = kStreamFormatCount;
  const std::array<VideoDataRange, kStreamFormatCount>* formats = nullptr;
  uint32_t propertySetCount = kStreamPropertySetCount;
  uint32_t eventSetCount = 0;
  uint32_t mediumCount = 0;
  bool bridgeStream = false;
  const char* category = nullptr;  // the video-capture pin name, as the name too
  const char* name = nullptr;
};

struct StreamHeader {
  uint32_t streamCount = 0;
  uint32_t devicePropertySetCount = 0;
};

// Reads a record from outside bytes; nullopt when they are too short.
std::optional<VideoDataRange> ReadVideoDataRange(std::span<const uint8_t> bytes);
std::optional<VideoDataFormat> ReadVideoDataFormat(std::span<const uint8_t> bytes);

}  // namespace zkm37::capture
