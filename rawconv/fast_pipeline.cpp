// The fast long pipelines: the reference steps fused row by row.
//
// Every intermediate plane is kept only as a short ring of rows, each row split
// by column modulo 4 into four runs of 256 values with one reflected value at
// either end. A site's neighbours two columns left or right are then plain
// offsets into those runs, so every kernel loops with unit stride. Rows are
// made on demand (a row of one step pulls the rows it needs from the step
// before), and two workers make the top and bottom halves of the picture, each
// with its own rings; rows near the seam are simply made by both. The second
// worker runs on the helper thread kept for the process.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "rawconv/colour_params.h"
#include "rawconv/fast_kernels.h"
#include "rawconv/geometry.h"
#include "rawconv/helper_thread.h"
#include "rawconv/long_pipelines.h"
#include "rawconv/reference_colour.h"
#include "rawconv/reference_finish.h"
#include "rawconv/split_row.h"
#include "rawconv/tables.h"

namespace zkm37::rawconv {
namespace {

using fast::LumaSetup;
using fast::SharpenSetup;
using reference::Mirror;

// A source row split by column modulo 4.
using Row = SplitRow<4, kSourceWidth / 4>;
constexpr int kRun = kSourceWidth / 4;  // values per column class
constexpr size_t kRowStride = Row::kValues;

template <int N>
struct Ring {
  int16_t* storage = nullptr;
  std::array<int, N> tags;
  void Reset() { tags.fill(-1000); }
  bool Has(int r) const { return tags[static_cast<size_t>(r % N)] == r; }
  Row Claim(int r) {
    tags[static_cast<size_t>(r % N)] = r;
    return Slot(r);
  }
  Row Slot(int r) const { return {storage + static_cast<size_t>(r % N) * kRowStride}; }
};

constexpr int kSampleRows = 16;
constexpr int kRows = 8;
// Rows held by one worker: samples, green, flags, smoothed green, luminance,
// Cr, Cb, sharpened luminance, three enlargement row buffers.
constexpr size_t kWorkerRows = kSampleRows + 7 * kRows + 3;

// Everything a worker needs that does not change during a conversion.
struct Setup {
  const int16_t* samples = nullptr;
  // Level correction and tone by site kind for samples 0..2047 (any sample
  // below 0 behaves as 0), with room after the last entry for the AVX2
  // lookups; larger samples are worked out one by one.
  std::array<std::array<int16_t, fast::kLevelTableRoom>, 4> levels;
  LevelParams level;
  LumaSetup luma;
  SharpenSetup sharpen;
  bool enlarge = true;
  uint8_t* picture = nullptr;
  int outputWidth = 0, outputHeight = 0;
};

class Worker {
 public:
  Worker(int16_t* storage, const Setup& setup) : setup_(setup) {
    int16_t* p = storage;
    auto take = [&](auto& ring, int rows) {
      ring.storage = p;
      ring.Reset();
      p += static_cast<size_t>(rows) * kRowStride;
    };
    take(s_, kSampleRows);
    take(g_, kRows);
    take(f_, kRows);
    take(gs_, kRows);
    take(y_, kRows);
    take(cr_, kRows);
    take(cb_, kRows);
    take(l2_, kRows);
    for (Row& r : vertical_) {
      r.base = p;
      p += kRowStride;
    }
  }

  // Makes output rows [first, end) into the picture.
  void Run(int first, int end) {
    for (int j = first; j < end; ++j) {
      if (setup_.enlarge) {
        EnlargedRow(j);
      } else {
        PlainRow(j);
      }
    }
  }

 private:
  // Step 1 for source row r: the even and odd columns through their tables,
  // then each taken apart into its two column classes (columns 4m and
  // 4m + 2 have the same kind, as have 4m + 1 and 4m + 3).
  Row S(int r) {
    if (s_.Has(r)) return s_.Slot(r);
    const Row out = s_.Claim(r);
    const int16_t* in = setup_.samples + static_cast<size_t>(r) * kSourceWidth;
    const int evenKind = KindAt(kLongPipelinePhase, r, 0),
              oddKind = KindAt(kLongPipelinePhase, r, 1);
    alignas(32) int16_t even[kSourceWidth / 2], odd[kSourceWidth / 2];
    fast::LevelRowExact(in, setup_.levels[static_cast<size_t>(evenKind)].data(),
                        setup_.levels[static_cast<size_t>(oddKind)].data(), evenKind, oddKind,
                        setup_.level, even, odd, kSourceWidth / 2);
    fast::SplitColumns(even, out.run(0), out.run(2), kRun);
    fast::SplitColumns(odd, out.run(1), out.run(3), kRun);
    out.Reflect();
    return out;
  }

  // Step 2 for row r: green and flags.
  void GreenRow(int r) {
    if (g_.Has(r)) return;
    const Row s2u = S(Mirror(r - 2, kSourceHeight)), s1u = S(Mirror(r - 1, kSourceHeight));
    const Row s0 = S(r);
    const Row s1d = S(Mirror(r + 1, kSourceHeight)), s2d = S(Mirror(r + 2, kSourceHeight));
    const Row g = g_.Claim(r), f = f_.Claim(r);
    for (int j = 0; j < 4; ++j) {
      if (IsGreen(KindAt(kLongPipelinePhase, r, j))) {
        std::memcpy(g.run(j), s0.run(j), kRun * sizeof(int16_t));
        std::memset(f.run(j), 0, kRun * sizeof(int16_t));
        continue;
      }
      fast::GreenAtColour(s0.run(j), s0.at(j, -1), s0.at(j, 1), s1u.run(j), s1d.run(j),
                          s0.at(j, -2), s0.at(j, 2), s2u.run(j), s2d.run(j), g.run(j), f.run(j),
                          kRun, reference::kGreenLimits1280.flat, reference::kGreenLimits1280.busy);
    }
    g.Reflect();
    f.Reflect();
  }

  // Step 3 for row r.
  Row SmoothRow(int r) {
    if (gs_.Has(r)) return gs_.Slot(r);
    GreenRow(Mirror(r - 1, kSourceHeight));
    GreenRow(r);
    GreenRow(Mirror(r + 1, kSourceHeight));
    const Row gu = g_.Slot(Mirror(r - 1, kSourceHeight)), g0 = g_.Slot(r),
              gd = g_.Slot(Mirror(r + 1, kSourceHeight));
    const Row fu = f_.Slot(Mirror(r - 1, kSourceHeight)), f0 = f_.Slot(r),
              fd = f_.Slot(Mirror(r + 1, kSourceHeight));
    const Row out = gs_.Claim(r);
    for (int j = 0; j < 4; ++j) {
      if (!IsGreen(KindAt(kLongPipelinePhase, r, j))) {
        fast::ClampLevels(g0.run(j), out.run(j), kRun);
        continue;
      }
      fast::SmoothGreenSites(g0.run(j), g0.at(j, -1), g0.at(j, 1), gu.run(j), gd.run(j),
                             f0.at(j, -1), f0.at(j, 1), fu.run(j), fd.run(j), out.run(j), kRun);
    }
    out.Reflect();
    return out;
  }

  // Steps 4-6 for row r into the luminance and colour-difference rings.
  void ColourRow(int r) {
    const int up = Mirror(r - 1, kSourceHeight), down = Mirror(r + 1, kSourceHeight);
    const Row gu = SmoothRow(up), g0 = SmoothRow(r), gd = SmoothRow(down);
    const Row su = S(up), s0 = S(r), sd = S(down);
    const Row y = y_.Claim(r), cr = cr_.Claim(r), cb = cb_.Claim(r);
    alignas(32) int16_t red[kRun], blue[kRun];
    for (int j = 0; j < 4; ++j) {
      const int16_t* g = g0.run(j);
      const int16_t* red0 = red;
      const int16_t* blue0 = blue;
      switch (KindAt(kLongPipelinePhase, r, j)) {
        case kRed:
        case kBlue: {
          int16_t* other = KindAt(kLongPipelinePhase, r, j) == kRed ? blue : red;
          fast::ColourFromDiagonals(g, su.at(j, -1), sd.at(j, 1), su.at(j, 1), sd.at(j, -1),
                                    gu.at(j, -1), gd.at(j, 1), gu.at(j, 1), gd.at(j, -1), other,
                                    kRun);
          if (KindAt(kLongPipelinePhase, r, j) == kRed) {
            red0 = s0.run(j);
          } else {
            blue0 = s0.run(j);
          }
          break;
        }
        case kGreenRed:
          fast::ColourFromPair(g, s0.at(j, -1), s0.at(j, 1), g0.at(j, -1), g0.at(j, 1), red, kRun);
          fast::ColourFromPair(g, su.run(j), sd.run(j), gu.run(j), gd.run(j), blue, kRun);
          break;
        case kGreenBlue:
          fast::ColourFromPair(g, s0.at(j, -1), s0.at(j, 1), g0.at(j, -1), g0.at(j, 1), blue, kRun);
          fast::ColourFromPair(g, su.run(j), sd.run(j), gu.run(j), gd.run(j), red, kRun);
          break;
      }
      fast::ToLuminance(red0, g, blue0, y.run(j), cr.run(j), cb.run(j), kRun, setup_.luma);
    }
  }

  // Steps 4-7 for the row pair holding row r.
  void ColourPair(int r) {
    if (y_.Has(r)) return;
    const int top = r & ~1;
    ColourRow(top);
    ColourRow(top + 1);
    for (auto* ring : {&cr_, &cb_}) {
      const Row a = ring->Slot(top), b = ring->Slot(top + 1);
      for (int j = 0; j < 4; j += 2) {
        fast::AverageFour(a.run(j), a.run(j + 1), b.run(j), b.run(j + 1), kRun);
      }
      a.Reflect();
      b.Reflect();
    }
    y_.Slot(top).Reflect();
    y_.Slot(top + 1).Reflect();
  }

  // Step 8 for row r.
  Row SharpRow(int r) {
    if (l2_.Has(r)) return l2_.Slot(r);
    Row rows[4];
    for (int i = 0; i < 4; ++i) ColourPair(Mirror(r - 2 + i, kSourceHeight));
    for (int i = 0; i < 4; ++i) rows[i] = y_.Slot(Mirror(r - 2 + i, kSourceHeight));
    const Row out = l2_.Claim(r);
    for (int j = 0; j < 4; ++j) {
      const int16_t* at[4][4];
      for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 4; ++k) at[i][k] = rows[i].at(j, k - 2);
      }
      fast::Sharpen(at, out.run(j), kRun, setup_.sharpen);
    }
    out.Reflect();
    return out;
  }

  // The three planes at source row r, finished.
  struct Planes {
    Row luma, cr, cb;
  };
  Planes Finished(int r) {
    const Row l = SharpRow(r);
    ColourPair(r);
    return {l, cr_.Slot(r), cb_.Slot(r)};
  }

  // Output row j of the 1280x960 picture (step 9 and 10).
  void EnlargedRow(int j) {
    const int p = reference::ResampleCentre(j);
    const int f = reference::kResamplePhase[static_cast<size_t>(j % 5)];
    const Planes prev = Finished(Mirror(p - 1, kSourceHeight));
    const Planes cur = Finished(p);
    const Planes next = Finished(Mirror(p + 1, kSourceHeight));
    // Pulling `next` may have made new rows; the earlier ones are still held.
    int c1, c2;
    Coefficients(f, &c1, &c2);
    const Row* srcPrev[3] = {&prev.luma, &prev.cr, &prev.cb};
    const Row* srcCur[3] = {&cur.luma, &cur.cr, &cur.cb};
    const Row* srcNext[3] = {&next.luma, &next.cr, &next.cb};
    for (int plane = 0; plane < 3; ++plane) {
      for (int k = 0; k < 4; ++k) {
        fast::Interpolate(srcPrev[plane]->run(k), srcCur[plane]->run(k), srcNext[plane]->run(k),
                          vertical_[plane].run(k), kRun, c1, c2);
      }
      vertical_[plane].Reflect();
    }
    // Output column 5m + phase reads source column 4m + kOffset[phase].
    constexpr int kOffset[5] = {0, 1, 2, 2, 3};
    alignas(32) int16_t wide[3][kRun];
    alignas(32) uint8_t bgr[5][3][kRun];
    for (int phase = 0; phase < 5; ++phase) {
      int h1, h2;
      Coefficients(reference::kResamplePhase[static_cast<size_t>(phase)], &h1, &h2);
      const int o = kOffset[phase];
      for (int plane = 0; plane < 3; ++plane) {
        const Row& v = vertical_[plane];
        fast::Interpolate(v.at(o, -1), v.at(o, 0), v.at(o, 1), wide[plane], kRun, h1, h2);
      }
      fast::ToBytes(wide[0], wide[1], wide[2], bgr[phase][0], bgr[phase][1], bgr[phase][2], kRun);
    }
    uint8_t* out = OutputRow(j);
    for (int m = 0; m < kRun; ++m) {
      for (int phase = 0; phase < 5; ++phase) {
        *out++ = bgr[phase][0][m];
        *out++ = bgr[phase][1][m];
        *out++ = bgr[phase][2][m];
      }
    }
  }

  // Output row j of the 1024x768 picture (step 10 alone): each plane's
  // column classes put together into a plain row (classes 0 and 2 make the
  // even columns, 1 and 3 the odd ones), then converted and packed.
  void PlainRow(int j) {
    const Planes planes = Finished(j);
    alignas(32) int16_t plain[3][kSourceWidth];
    const Row* rows[3] = {&planes.luma, &planes.cr, &planes.cb};
    for (int p = 0; p < 3; ++p) {
      alignas(32) int16_t even[kSourceWidth / 2], odd[kSourceWidth / 2];
      fast::MergeColumns(rows[p]->run(0), rows[p]->run(2), even, kRun);
      fast::MergeColumns(rows[p]->run(1), rows[p]->run(3), odd, kRun);
      fast::MergeColumns(even, odd, plain[p], kSourceWidth / 2);
    }
    fast::ToPixels(plain[0], plain[1], plain[2], kSourceWidth, nullptr, OutputRow(j));
  }

  uint8_t* OutputRow(int j) const {
    // The picture buffer starts with the bottom row.
    return setup_.picture +
           static_cast<size_t>(setup_.outputHeight - 1 - j) * setup_.outputWidth * 3;
  }

  static void Coefficients(int phase, int* c1, int* c2) {
    const int s = phase - 32768;
    const int q = (s * s) >> 15;
    *c1 = s + q;
    *c2 = q - s;
  }

  const Setup& setup_;
  Ring<kSampleRows> s_;
  Ring<kRows> g_, f_, gs_, y_, cr_, cb_, l2_;
  Row vertical_[3];
};

constexpr int kWorkers = 2;
constexpr size_t kWorkerValues = kWorkerRows * kRowStride;
constexpr size_t kStorageBytes = kWorkers * kWorkerValues * sizeof(int16_t);

// The workers' rows for the conversion that holds the helper thread,
// allocated on first use and kept for the process.
std::unique_ptr<std::byte[]> g_keptStorage;

std::unique_ptr<Setup> MakeSetup(LongPipeline which, std::span<const uint8_t, 1024> header,
                                 const int16_t* samples, uint8_t* picture) {
  std::unique_ptr<Setup> setup(new (std::nothrow) Setup);
  if (!setup) return nullptr;
  const ColourParams p = ReadLongHeaderParams(header);
  setup->samples = samples;
  setup->level = p.level;
  for (int kind = 0; kind < 4; ++kind) {
    fast::FillLevelTable(kind, p.level, setup->levels[static_cast<size_t>(kind)].data());
  }
  setup->luma = fast::MakeLumaSetup(p);

  const reference::Sharpening& s =
      which == LongPipeline::k1280 ? reference::kSharpening1280 : reference::kSharpening1024;
  setup->sharpen = fast::MakeSharpenSetup(s);
  setup->enlarge = which == LongPipeline::k1280;
  setup->picture = picture;
  setup->outputWidth = setup->enlarge ? kOutputWidth : kSourceWidth;
  setup->outputHeight = setup->enlarge ? kOutputHeight : kSourceHeight;
  return setup;
}

}  // namespace

size_t FastPlaneBytes() {
  return kStorageBytes;
}

bool RunLongPipelineFast(LongPipeline which, std::span<const uint8_t, 1024> header,
                         const int16_t* samples, uint8_t* picture, PictureSize* size) {
  const std::unique_ptr<Setup> setup = MakeSetup(which, header, samples, picture);
  if (!setup) return false;
  const WorkerStorage storage(g_keptStorage, kStorageBytes);
  if (!storage.data()) return false;
  auto* values = reinterpret_cast<int16_t*>(storage.data());
  const int rows = setup->outputHeight;
  const int half = rows / 2;
  Worker top(values, *setup);
  Worker bottom(values + kWorkerValues, *setup);
  auto topHalf = [&] { top.Run(0, half); };
  auto bottomHalf = [&] { bottom.Run(half, rows); };
  storage.RunHalves(topHalf, bottomHalf);
  *size = {setup->outputWidth, setup->outputHeight};
  return true;
}

}  // namespace zkm37::rawconv
