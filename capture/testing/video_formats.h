// Data formats and ranges as applications send them, for tests.
#pragma once

#include <cstdint>

#include "capture/stream_records.h"

namespace zkm37::capture::testing {

// The stream's format `index` (0..5) at an average frame time.
inline VideoDataFormat OfferedFormat(size_t index, int64_t averageFrameTime = kMinFrameInterval) {
  const VideoDataRange& range = OfferedRanges()[index];
  VideoDataFormat format{};
  format.header = range.header;
  format.header.formatSize = sizeof(VideoDataFormat);
  format.videoInfo = range.videoInfo;
  format.videoInfo.averageTimePerFrame = averageFrameTime;
  format.bitmap = range.bitmap;
  return format;
}

}  // namespace zkm37::capture::testing
