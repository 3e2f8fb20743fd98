// The still marker the capture driver writes into the first good picture after
// a press of the camera's snapshot button: bit 0 of the last luma byte of the
// I420 picture, the byte at width x height - 1.
#pragma once

#include <cstdint>
#include <span>

namespace zkm37::filters {

// True when `picture` of width x height carries the marker. Nothing is tested
// (false) when width or height is not positive or the picture is shorter than
// width x height bytes.
inline bool HasStillMarker(std::span<const uint8_t> picture, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return false;
  const uint64_t lumaSize = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (lumaSize > picture.size()) return false;
  return (picture[lumaSize - 1] & 1) != 0;
}

}  // namespace zkm37::filters
