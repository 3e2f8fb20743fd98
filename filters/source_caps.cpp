#include "filters/source_caps.h"

#include <algorithm>

#include "common/bitmap.h"
#include "common/stream_formats.h"

namespace zkm37::filters {
namespace {

// Frames a second of a frame time, rounded to whole frames (333333 -> 30).
gint FramesPerSecond(uint64_t frameTime) {
  return frameTime == 0 ? 0 : static_cast<gint>((kOneSecond + frameTime / 2) / frameTime);
}

GstStructure* FormatStructure(uint32_t width, uint32_t height, gint minFps, gint maxFps) {
  // The pictures are full-range BT.601 as in JPEG, chroma sited between the
  // luma samples, square pixels, progressive.
  GstStructure* s = gst_structure_new(
      "video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, static_cast<gint>(width),
      "height", G_TYPE_INT, static_cast<gint>(height), "colorimetry", G_TYPE_STRING, "1:4:0:0",
      "chroma-site", G_TYPE_STRING, "jpeg", "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
      "interlace-mode", G_TYPE_STRING, "progressive", nullptr);
  if (minFps == maxFps) {
    gst_structure_set(s, "framerate", GST_TYPE_FRACTION, maxFps, 1, nullptr);
  } else {
    gst_structure_set(s, "framerate", GST_TYPE_FRACTION_RANGE, minFps, 1, maxFps, 1, nullptr);
  }
  return s;
}

}  // namespace

GstCaps* TemplateCaps() {
  GstCaps* caps = gst_caps_new_empty();
  for (const StreamFormat& f : kStreamFormats) {
    gst_caps_append_structure(caps, FormatStructure(f.outputWidth, f.outputHeight,
                                                    kMinFramesPerSecond, kMaxFramesPerSecond));
  }
  return caps;
}

GstCaps* OfferedCaps(const ks::StreamInfo& offered) {
  GstCaps* caps = gst_caps_new_empty();
  for (const ks::FormatInfo& f : offered.formats) {
    if (f.fourcc != kFourccI420 || f.width == 0 || f.height == 0 || f.width > G_MAXINT ||
        f.height > G_MAXINT) {
      continue;
    }
    const gint maxFps = FramesPerSecond(f.minFrameTime);
    const gint minFps = std::max(1, FramesPerSecond(f.maxFrameTime));
    if (maxFps < minFps) continue;
    gst_caps_append_structure(caps, FormatStructure(f.width, f.height, minFps, maxFps));
  }
  if (gst_caps_is_empty(caps)) {
    gst_caps_unref(caps);
    return nullptr;
  }
  return caps;
}

}  // namespace zkm37::filters
