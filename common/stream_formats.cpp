/*
 * Finds a format's table index by exact output size, and checks the largest format's figures at
 * compile time.
 */
#include "common/stream_formats.h"

namespace zkm37 {

static_assert(kStreamFormats[5].imageSize == kMaxImageSize);
// 640 * 480 * 10 / 23, with the fraction dropped.
static_assert(FrameEstimate(kStreamFormats[5]) == 133565);

std::optional<size_t> FindStreamFormat(uint32_t outputWidth, uint32_t outputHeight) {
  for (size_t i = 0; i < kStreamFormats.size(); ++i) {
    if (kStreamFormats[i].outputWidth == outputWidth &&
        kStreamFormats[i].outputHeight == outputHeight) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace zkm37
