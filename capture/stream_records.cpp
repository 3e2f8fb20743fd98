/*
 * Turns each entry of kStreamFormats into a complete video data range and copies records out of
 * byte spans that callers pass in. OfferedRanges builds its table through MakeRange on first use
 * and hands out the same array afterwards, while the two readers share ReadRecord.
 */
#include "capture/stream_records.h"

#include <cstring>

namespace zkm37::capture {
namespace {

VideoDataRange MakeRange(const StreamFormat& f) {
  // Value-initialised, so the fields not set below, such as the rectangles, taps and padding, go
  // out as zero bytes.
  VideoDataRange r{};
  const int32_t w = static_cast<int32_t>(f.outputWidth);
  const int32_t h = static_cast<int32_t>(f.outputHeight);
  const uint32_t bitsPerFrame = f.outputWidth * f.outputHeight * 12;

  r.header.formatSize = sizeof(VideoDataRange);
  r.header.sampleSize = f.imageSize;
  r.header.majorFormat = kMajorTypeVideo;
  r.header.subFormat = kSubtypeI420;
  r.header.specifier = kSpecifierVideoInfo;
  r.fixedSizeSamples = 1;
  r.temporalCompression = 1;
  r.streamDescriptionFlags = kStreamDescriptionCapture;
  r.memoryAllocationFlags = 0;

  VideoStreamConfigCaps& c = r.caps;
  c.guid = kSpecifierVideoInfo;
  // Input, cropping and output sizes are all the output size, so a range offers neither cropping
  // nor scaling.
  c.inputSize = {w, h};
  c.minCroppingSize = {w, h};
  c.maxCroppingSize = {w, h};
  c.cropGranularityX = 1;
  c.cropGranularityY = 1;
  c.cropAlignX = 1;
  c.cropAlignY = 1;
  c.minOutputSize = {w, h};
  c.maxOutputSize = {w, h};
  c.outputGranularityX = 1;
  c.outputGranularityY = 1;
  c.minFrameInterval = kMinFrameInterval;
  c.maxFrameInterval = kMaxFrameInterval;
  // The lower rate counts one frame a second and the upper thirty: 640 by 480 would give 3,686,400
  // and 110,592,000, well inside int32_t.
  c.minBitsPerSecond = static_cast<int32_t>(bitsPerFrame);
  c.maxBitsPerSecond = static_cast<int32_t>(bitsPerFrame * 30);

  r.videoInfo.bitRate = bitsPerFrame * 30;
  r.videoInfo.averageTimePerFrame = kMinFrameInterval;

  r.bitmap.headerSize = sizeof(BitmapInfoHeader);
  r.bitmap.width = w;
  r.bitmap.height = h;
  r.bitmap.planes = 1;
  r.bitmap.bitCount = 12;
  r.bitmap.compression = kFourccI420;
  r.bitmap.imageSize = f.imageSize;
  return r;
}

template <typename Record>
std::optional<Record> ReadRecord(std::span<const uint8_t> bytes) {
  // Longer input is accepted and its tail ignored; the record's own formatSize is not compared
  // with the span.
  if (bytes.size() < sizeof(Record)) return std::nullopt;
  Record record;
  // Copied because the bytes may not be aligned for a Record.
  std::memcpy(&record, bytes.data(), sizeof(Record));
  return record;
}

}  // namespace

const std::array<VideoDataRange, kStreamFormatCount>& OfferedRanges() {
  static const std::array<VideoDataRange, kStreamFormatCount> ranges = [] {
    std::array<VideoDataRange, kStreamFormatCount> all{};
    for (size_t i = 0; i < kStreamFormatCount; ++i) all[i] = MakeRange(kStreamFormats[i]);
    return all;
  }();
  return ranges;
}

std::optional<VideoDataRange> ReadVideoDataRange(std::span<const uint8_t> bytes) {
  return ReadRecord<VideoDataRange>(bytes);
}

std::optional<VideoDataFormat> ReadVideoDataFormat(std::span<const uint8_t> bytes) {
  return ReadRecord<VideoDataFormat>(bytes);
}

}  // namespace zkm37::capture
