/*
 * Runs the older pipelines step by step over whole planes, and chooses between this reference and
 * the fast version. Each conversion reads its parameters from the header, corrects the 640x480
 * samples, fills in green and then red and blue, and separates luminance from colour differences.
 * 800 enlarges after filtering the luminance, 1024U before it. The intermediate planes are shared
 * by the whole process, so a lock is held from their allocation until the picture is finished.
 */
#include "rawconv/older_pipelines.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "rawconv/dispatch.h"
#include "rawconv/older_params.h"
#include "rawconv/reference_colour.h"
#include "rawconv/reference_finish.h"
#include "rawconv/reference_older.h"

namespace zkm37::rawconv {
namespace {

using namespace reference;

constexpr PlaneSize k640{640, 480};
constexpr PlaneSize k800{800, 600};
constexpr PlaneSize k1024{1024, 768};
constexpr size_t kSites640 = 640 * 480;
constexpr size_t kSites800 = 800 * 600;
constexpr size_t kSites1024 = 1024 * 768;

// The reference's planes, allocated on first use and kept for the process
// (used by one conversion at a time).
struct OlderPlanes {
  std::unique_ptr<int16_t[]> s, g, r, b;          // 640x480
  std::unique_ptr<int32_t[]> y, cr, cb, yf;       // 640x480
  std::unique_ptr<int32_t[]> across, big[3];      // 800x480, 800x600
  std::unique_ptr<int16_t[]> across16, big16[4];  // 1024x480, 1024x768

  // Keeps a plane that already exists. A new one is not cleared, and a kept one still holds the
  // previous conversion's values, so a step may read only what an earlier step of the same
  // conversion has written.
  template <typename T>
  static bool Grab(std::unique_ptr<T[]>& p, size_t n) {
    if (!p) p.reset(new (std::nothrow) T[n]);
    return p != nullptr;
  }
  bool Allocate() {
    bool ok = true;
    // Grab stands before "&& ok" so that every plane is tried even after a failure. Those obtained
    // are kept, and the next call asks only for the missing ones.
    for (auto* p : {&s, &g, &r, &b}) ok = Grab(*p, kSites640) && ok;
    for (auto* p : {&y, &cr, &cb, &yf}) ok = Grab(*p, kSites640) && ok;
    ok = Grab(across, 800 * 480) && ok;
    for (auto& p : big) ok = Grab(p, kSites800) && ok;
    ok = Grab(across16, 1024 * 480) && ok;
    for (auto& p : big16) ok = Grab(p, kSites1024) && ok;
    return ok;
  }
  static size_t Bytes() {
    // Counted by hand, 21,943,296 bytes in all, so a plane added to or resized in Allocate has to
    // be changed here too. The planes of all pipelines are counted, since Allocate takes them
    // together.
    return 4 * kSites640 * 2 + 4 * kSites640 * 4 + 800 * 480 * 4 + 3 * kSites800 * 4 +
           1024 * 480 * 2 + 4 * kSites1024 * 2;
  }
};

OlderPlanes* GetOlderPlanes() {
  static OlderPlanes planes;
  // Allocate has no locking of its own, so the caller must already hold the lock of
  // RunOlderPipelineReference.
  return planes.Allocate() ? &planes : nullptr;
}

void EightBitReference(const OlderInput& in, OlderPlanes& p, uint8_t* picture, PictureSize* size) {
  const bool is800 = in.pipeline == Pipeline::k800;
  const EightBitParams params = ReadEightBitParams(in.header, is800, in.shortHeader);
  // The corrected samples go straight into a 16-bit plane, so the caller's bytes need no copy
  // first.
  LevelAndTone8(static_cast<const uint8_t*>(in.samples), p.s.get(), k640, in.phase, params.level);
  GreenWithFlags(p.s.get(), p.g.get(), nullptr, k640, in.phase, kGreenLimits8);
  // Needs the finished green plane as well as the samples.
  RedAndBlue(p.s.get(), p.g.get(), p.r.get(), p.b.get(), k640, in.phase);
  ToLumaChroma(p.r.get(), p.g.get(), p.b.get(), p.y.get(), p.cr.get(), p.cb.get(), kSites640,
               params.colour);
  // The filter writes to a plane of its own, so from here on yf is the luminance and y is out of
  // date, while the colour differences are averaged in place.
  FilterLuminance(p.y.get(), p.yf.get(), k640, is800 ? kFilter800 : kFilter640S);
  AverageColourDifferences(p.cr.get(), p.cb.get(), k640);
  if (is800) {
    int32_t* sources[3] = {p.yf.get(), p.cr.get(), p.cb.get()};
    // 640x480 becomes 800x600. All three planes pass through the same intermediate plane, so they
    // have to go one after another.
    for (int i = 0; i < 3; ++i) Enlarge5of4(sources[i], p.across.get(), p.big[i].get(), k640);
    StoreLumaChroma(p.big[0].get(), p.big[1].get(), p.big[2].get(), k800, 0,
                    params.colour.chromaOffset, picture);
    // Until this call the picture buffer holds luminance and colour differences; the final
    // controls are applied to it in place.
    FinalConversion(picture, kSites800, params.final);
    *size = {k800.width, k800.height};
    return;
  }
  StoreLumaChroma(p.yf.get(), p.cr.get(), p.cb.get(), k640, 0, 0, picture);
  FinalConversion(picture, kSites640, params.final);
  *size = {k640.width, k640.height};
}

void Reference640L(const OlderInput& in, OlderPlanes& p, uint8_t* picture, PictureSize* size) {
  const Params640L params = Read640LParams(in.header, in.fixedMatrix);
  // LevelAndTone works in place, and the caller's samples are const, so they are copied first.
  std::memcpy(p.s.get(), in.samples, kSites640 * sizeof(int16_t));
  LevelAndTone(p.s.get(), k640, in.phase, params.level);
  GreenWithFlags(p.s.get(), p.g.get(), nullptr, k640, in.phase, kGreenLimitsOlder);
  RedAndBlue(p.s.get(), p.g.get(), p.r.get(), p.b.get(), k640, in.phase);
  ToLumaChroma(p.r.get(), p.g.get(), p.b.get(), p.y.get(), p.cr.get(), p.cb.get(), kSites640,
               params.colour);
  FilterLuminance(p.y.get(), p.yf.get(), k640, kFilter640L);
  AverageColourDifferences(p.cr.get(), p.cb.get(), k640);
  StoreLumaChroma(p.yf.get(), p.cr.get(), p.cb.get(), k640, 2, 0, picture);
  FinalConversion(picture, kSites640, params.final);
  *size = {k640.width, k640.height};
}

void Reference1024U(const OlderInput& in, OlderPlanes& p, uint8_t* picture, PictureSize* size) {
  const Params1024U params = Read1024UParams(in.header);
  std::memcpy(p.s.get(), in.samples, kSites640 * sizeof(int16_t));
  LevelAndTone(p.s.get(), k640, in.phase, params.colour.level);
  GreenWithFlags(p.s.get(), p.g.get(), nullptr, k640, in.phase, kGreenLimitsOlder);
  RedAndBlue(p.s.get(), p.g.get(), p.r.get(), p.b.get(), k640, in.phase);
  // Afterwards r holds luminance, g Cr + 512 and b Cb + 512.
  ColourToLuminance(p.r.get(), p.g.get(), p.b.get(), kSites640, params.colour);
  // g and b are the colour differences by now, hence the averaging of these two and not of r.
  AverageColourDifferences(p.g.get(), p.b.get(), k640);
  int16_t* sources[3] = {p.r.get(), p.g.get(), p.b.get()};
  // 640 x 8 / 5 = 1024 and 480 x 8 / 5 = 768, again through one shared intermediate plane.
  for (int i = 0; i < 3; ++i) Enlarge8of5(sources[i], p.across16.get(), p.big16[i].get(), k640);
  // The filter runs at the enlarged size, and big16[3] exists to take its output apart from its
  // source.
  FilterLuminance(p.big16[0].get(), p.big16[3].get(), k1024, kFilter1024U);
  ToPixels(p.big16[3].get(), p.big16[1].get(), p.big16[2].get(), k1024, picture);
  // Runs over bytes, not sites, hence the factor 3.
  ToneAndShift(picture, kSites1024 * 3, params.toneCurve, params.levelShift);
  *size = {k1024.width, k1024.height};
}

}  // namespace

// The values are listed in the order of OlderInput's fields. The header and samples are only
// referred to, so both must outlive the result.
OlderInput MakeOlderInput(const PipelineRow& row, int32_t mode,
                          std::span<const uint8_t, 1024> header, const void* samples) {
  return {row.pipeline,
          row.phase,
          row.header == HeaderLayout::kShort,
          row.pipeline == Pipeline::k640Long && mode == 5,
          header,
          samples};
}

size_t OlderReferencePlaneBytes() {
  return OlderPlanes::Bytes();
}

bool RunOlderPipelineReference(const OlderInput& input, uint8_t* picture, PictureSize* size) {
  // One conversion at a time uses the planes; others wait for it.
  static std::mutex inUse;
  // Taken before the planes are fetched, because that may allocate them, and held to the end,
  // because they carry every intermediate result.
  const std::lock_guard lock(inUse);
  OlderPlanes* planes = GetOlderPlanes();
  if (!planes) return false;
  switch (input.pipeline) {
    case Pipeline::k640Short:
    case Pipeline::k800:
      EightBitReference(input, *planes, picture, size);
      return true;
    case Pipeline::k640Long:
      Reference640L(input, *planes, picture, size);
      return true;
    case Pipeline::k1024U:
      Reference1024U(input, *planes, picture, size);
      return true;
    // These belong to RunLongPipeline; here they give false with the picture and size untouched.
    case Pipeline::k1024N:
    case Pipeline::k1280:
      break;
  }
  return false;
}

bool RunOlderPipeline(const OlderInput& input, uint8_t* picture, PictureSize* size) {
  // The fast version may still end up in the reference when the header's coefficients are too
  // large for its sums.
  if (FastPathsEnabled()) return RunOlderPipelineFast(input, picture, size);
  return RunOlderPipelineReference(input, picture, size);
}

}  // namespace zkm37::rawconv
