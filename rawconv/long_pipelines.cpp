#include "rawconv/long_pipelines.h"

#include <memory>
#include <mutex>
#include <new>

#include "rawconv/colour_params.h"
#include "rawconv/dispatch.h"
#include "rawconv/geometry.h"
#include "rawconv/reference_colour.h"
#include "rawconv/reference_finish.h"

namespace zkm37::rawconv {
namespace {

// The reference's planes, allocated on first use and kept for the process
// (used by one conversion at a time).
// Green, red and blue have room for 1280x960 values because the enlargement
// writes into them.
struct ReferencePlanes {
  std::unique_ptr<int16_t[]> green, red, blue, sharpened, rowBuffer;
  std::unique_ptr<uint8_t[]> flags;

  bool Ready() const { return green && red && blue && sharpened && rowBuffer && flags; }
  static size_t Bytes() {
    return 3 * kOutputSites * sizeof(int16_t) + kSourceSites * sizeof(int16_t) +
           kSourceWidth * sizeof(int16_t) + kSourceSites;
  }
};

ReferencePlanes* GetReferencePlanes() {
  static ReferencePlanes planes;
  if (!planes.Ready()) {
    auto grab = [](std::unique_ptr<int16_t[]>& p, size_t n) {
      if (!p) p.reset(new (std::nothrow) int16_t[n]);
    };
    grab(planes.green, kOutputSites);
    grab(planes.red, kOutputSites);
    grab(planes.blue, kOutputSites);
    grab(planes.sharpened, kSourceSites);
    grab(planes.rowBuffer, kSourceWidth);
    if (!planes.flags) planes.flags.reset(new (std::nothrow) uint8_t[kSourceSites]);
  }
  return planes.Ready() ? &planes : nullptr;
}

}  // namespace

size_t ReferencePlaneBytes() {
  return ReferencePlanes::Bytes();
}

bool RunLongPipelineReference(LongPipeline which, std::span<const uint8_t, 1024> header,
                              int16_t* samples, uint8_t* picture, PictureSize* size) {
  using namespace reference;
  // One conversion at a time uses the planes; others wait for it.
  static std::mutex inUse;
  const std::lock_guard lock(inUse);
  ReferencePlanes* planes = GetReferencePlanes();
  if (!planes) return false;
  const ColourParams params = ReadLongHeaderParams(header);
  const PlaneSize source{kSourceWidth, kSourceHeight};
  int16_t* green = planes->green.get();
  int16_t* red = planes->red.get();
  int16_t* blue = planes->blue.get();
  int16_t* sharpened = planes->sharpened.get();

  LevelAndTone(samples, source, kLongPipelinePhase, params.level);
  GreenWithFlags(samples, green, planes->flags.get(), source, kLongPipelinePhase, kGreenLimits1280);
  SmoothGreen(green, planes->flags.get(), source, kLongPipelinePhase);
  RedAndBlue(samples, green, red, blue, source, kLongPipelinePhase);
  HighlightLimit(red, blue, green, kSourceSites, params.highlight);
  ColourToLuminance(red, green, blue, kSourceSites, params);
  // Now red holds luminance, green Cr and blue Cb.
  AverageColourDifferences(green, blue, source);

  if (which == LongPipeline::k1024N) {
    SharpenLuminance(red, sharpened, source, kSharpening1024);
    ToPixels(sharpened, green, blue, source, picture);
    *size = {kSourceWidth, kSourceHeight};
    return true;
  }
  SharpenLuminance(red, sharpened, source, kSharpening1280);
  // The enlarged luminance goes into the sample buffer, Cr into the red plane
  // (luminance is no longer needed), Cb into the green plane (Cr is done).
  int16_t* luma3 = samples;
  Enlarge(sharpened, luma3, planes->rowBuffer.get());
  Enlarge(green, red, planes->rowBuffer.get());
  Enlarge(blue, green, planes->rowBuffer.get());
  ToPixels(luma3, red, green, {kOutputWidth, kOutputHeight}, picture);
  *size = {kOutputWidth, kOutputHeight};
  return true;
}

bool RunLongPipeline(LongPipeline which, std::span<const uint8_t, 1024> header, int16_t* samples,
                     uint8_t* picture, PictureSize* size) {
  if (FastPathsEnabled()) return RunLongPipelineFast(which, header, samples, picture, size);
  return RunLongPipelineReference(which, header, samples, picture, size);
}

}  // namespace zkm37::rawconv
