// The fast older pipelines: the reference steps as row kernels, each row made
// when a later step first asks for it and kept in a short ring of rows.
//
// The demosaicking rows (level-corrected samples and green) are split by
// column parity into two runs of 320 values with one reflected value at
// either end, so a site's neighbours one or two columns away are plain
// offsets and every kernel works on sites of one kind. Luminance and colour
// differences are plain rows with one reflected value at either end. An
// output row pulls the rows it needs from the step before, which pull theirs,
// down to the samples; every ring holds a few rows more than its readers'
// window, so a row is made once (and the working set stays in the cache).
// 1024U's picture is made by two workers, top and bottom halves, each with
// its own rings (the rows near the seam are made by both), the second on the
// helper thread kept for the process; the smaller pictures by one worker.
//
// The kernels hold their sums in 32 bits where the reference uses 64. When a
// header's coefficients could take a sum past that (extreme matrices and
// saturations that no camera writes), the conversion runs the reference
// instead, so the bytes are the reference's in every case.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "rawconv/colour_params.h"
#include "rawconv/fast_kernels.h"
#include "rawconv/helper_thread.h"
#include "rawconv/older_params.h"
#include "rawconv/older_pipelines.h"
#include "rawconv/reference_older.h"
#include "rawconv/split_row.h"
#include "rawconv/tables.h"

namespace zkm37::rawconv {
namespace {

using reference::Mirror;

constexpr int kW = 640, kH = 480, kHalf = kW / 2;

// A row split by column parity: run(j) holds columns 2m + j.
using PairRow = SplitRow<2, kHalf>;
constexpr size_t kPairRowValues = PairRow::kValues;

// A row split by column parity whose runs may lie in different rows'
// storage: green at green sites is the sample itself, so a green row's run of
// green sites is the sample row's (with the same reflected ends, as the
// reflection keeps a column's parity).
struct PairRuns {
  const int16_t* runs[2];
  const int16_t* run(int j) const { return runs[j]; }
  // As PairRow::at, for -2 <= dx <= 2.
  const int16_t* at(int j, int dx) const {
    const int t = j + dx;
    return runs[t & 1] + (t >> 1);
  }
};

// Plain rows keep one reflected value before column 0 and after the last.
constexpr int kLineStart = 8;
constexpr size_t kAlign = 64;
constexpr size_t RoundUp(size_t n) {
  return (n + kAlign - 1) & ~(kAlign - 1);
}

// The last kSlots rows of a plane (row r in slot r mod kSlots), each slot
// knowing which row it holds.
template <typename T, int kSlots>
class RowRing {
  static_assert(std::has_single_bit(static_cast<unsigned>(kSlots)));

 public:
  static constexpr size_t Bytes(size_t stride) { return RoundUp(kSlots * stride * sizeof(T)); }
  // Takes its storage from `next`, which it moves on.
  void Init(std::byte*& next, size_t stride, size_t offset) {
    base_ = reinterpret_cast<T*>(next);
    next += Bytes(stride);
    stride_ = stride;
    offset_ = offset;
    rows_.fill(-1);
  }
  bool Has(int r) const { return rows_[Slot(r)] == r; }
  // The slot for row r, now marked as holding it.
  T* Claim(int r) {
    rows_[Slot(r)] = r;
    return Row(r);
  }
  T* Row(int r) const { return base_ + Slot(r) * stride_ + offset_; }

 private:
  static size_t Slot(int r) { return static_cast<size_t>(r) & (kSlots - 1); }
  T* base_ = nullptr;
  size_t stride_ = 0, offset_ = 0;
  std::array<int, kSlots> rows_{};
};

// Plain rows of `width` values with room for the reflected ends.
constexpr size_t LineStride(int width) {
  return static_cast<size_t>(width) + 2 * kLineStart;
}
template <typename T>
void ReflectLine(T* p, int width) {
  p[-1] = p[1];
  p[width] = p[width - 2];
}

// Ring sizes: each is a power of two above the window of rows its readers
// hold at once (green reads five sample rows, a colour pair four green
// rows, the filter three luminance rows, the enlargements two or four rows).
using SampleRing = RowRing<int16_t, 16>;
using GreenRing = RowRing<int16_t, 8>;
template <typename T>
using LineRing = RowRing<T, 8>;
using TallRing = RowRing<int16_t, 4>;

constexpr size_t WorkerBytes() {
  return SampleRing::Bytes(kPairRowValues) + GreenRing::Bytes(kPairRowValues) +
         3 * LineRing<int32_t>::Bytes(LineStride(kW)) +
         3 * LineRing<int16_t>::Bytes(LineStride(kW)) +
         3 * LineRing<int16_t>::Bytes(LineStride(1024)) + TallRing::Bytes(LineStride(1024));
}

constexpr int kWorkers = 2;
constexpr size_t StorageBytes() {
  return kWorkers * WorkerBytes();
}

// The workers' rows for the conversion that holds the helper thread,
// allocated on first use and kept for the process.
std::unique_ptr<std::byte[]> g_keptStorage;

// The largest value a row of coefficients can give from inputs within
// -limit..limit, divided as the pipeline divides, plus what is added.
int64_t Reach(const std::array<int, 3>& k, int64_t limit, int64_t divisor, int64_t added) {
  return (std::abs(int64_t{k[0]}) + std::abs(int64_t{k[1]}) + std::abs(int64_t{k[2]})) * limit /
             divisor +
         std::abs(added) + 1;
}

// Red, green and blue after demosaicking stay within -764..764 at 8-bit scale
// and -3068..3068 at 10-bit scale; these limits are on the safe side.
constexpr int64_t kColourLimit8 = 1024;
constexpr int64_t kColourLimit10 = 4096;
// Luminance and colour differences up to this size keep every sum of the
// filter and the enlargements within 32 bits.
constexpr int64_t kPlaneLimit = int64_t{1} << 19;
// At 8-bit scale red and blue stay within -509..764 and green within
// -127..382 (estimates from levels 0..255). Luminance within
// fast::kNarrowFilterLimit and colour differences within this (their 2x2
// sums within 16 bits) let the 8-bit pipelines keep their planes in 16 bits.
constexpr int64_t kColourReach8 = 764;
constexpr int64_t kNarrowChromaLimit = 8191;

fast::FilterSetup MakeFilter(const reference::AdaptiveFilter& f) {
  return {
      f.divisor * (f.threshold + 1), f.divisor * f.limit, f.low, f.high, f.towardMean, f.maximum};
}

struct Luts {
  std::array<uint8_t, 256> contrast;
  std::array<uint8_t, 256> tone;
  bool contrastIsIdentity;
  bool toneIsIdentity;
  fast::FinishSetup Finish(int shift, int chromaOffset) const {
    return {shift, chromaOffset, contrastIsIdentity ? nullptr : contrast.data(),
            toneIsIdentity ? nullptr : tone.data()};
  }
};

Luts MakeLuts(const FinalControls& c) {
  Luts l;
  l.contrastIsIdentity = true;
  for (int v = 0; v < 256; ++v) {
    const int out = c.useContrast ? reference::ContrastOf(v, c.contrast) : v;
    l.contrast[static_cast<size_t>(v)] = static_cast<uint8_t>(out);
    l.contrastIsIdentity = l.contrastIsIdentity && out == v;
  }
  l.tone = ToneCurveForByte(c.toneCurve);
  l.toneIsIdentity = l.tone == ToneCurve(0);
  return l;
}

// The 8/5 enlargement along a row of 640 values (in[-1] and in[640] hold the
// reflected neighbours) into 1024.
void Enlarge8of5Across(const int16_t* in, int16_t* out) {
  for (int g = 0; g < kW / 5; ++g) {
    const int16_t* s = in + 5 * g;
    int16_t* o = out + 8 * g;
    for (int i = 0; i < 8; ++i) {
      const reference::Taps8of5& t = reference::kTaps8of5[i];
      o[i] = static_cast<int16_t>(
          std::clamp((t.w0 * s[t.first] + t.w1 * s[t.first + 1]) >> 4, 0, 1023));
    }
  }
}

class Conversion {
 public:
  Conversion(const OlderInput& in, uint8_t* picture) : in_(in), picture_(picture) {}

  // Works out the parameters; false when the fast kernels cannot hold this
  // header's sums and the reference must run.
  bool Prepare() {
    switch (in_.pipeline) {
      case Pipeline::k640Short:
      case Pipeline::k800: {
        const bool is800 = in_.pipeline == Pipeline::k800;
        const EightBitParams p = ReadEightBitParams(in_.header, is800, in_.shortHeader);
        eightBit_ = true;
        level_ = p.level;
        SetColour(p.colour);
        limits_ = reference::kGreenLimits8;
        filter_ = MakeFilter(is800 ? reference::kFilter800 : reference::kFilter640S);
        luts_ = MakeLuts(p.final);
        narrow_ =
            Reach(p.colour.y, kColourReach8, 2048, p.colour.brightness) <=
                fast::kNarrowFilterLimit &&
            Reach(p.colour.cr, kColourReach8, 2048, p.colour.chromaOffset) <= kNarrowChromaLimit &&
            Reach(p.colour.cb, kColourReach8, 2048, p.colour.chromaOffset) <= kNarrowChromaLimit;
        // Without tables a row pair's colour differences go straight to their
        // shares of the pixels (the rows' finish adds them to luminance).
        paired_ = narrow_ && !is800 && luts_.contrastIsIdentity && luts_.toneIsIdentity;
        return Fits(p.colour, kColourLimit8, 2048);
      }
      case Pipeline::k640Long: {
        const Params640L p = Read640LParams(in_.header, in_.fixedMatrix);
        level_ = p.level;
        SetColour(p.colour);
        limits_ = reference::kGreenLimitsOlder;
        filter_ = MakeFilter(reference::kFilter640L);
        luts_ = MakeLuts(p.final);
        outShift_ = 2;
        narrowSums_ = SumsFit32(p.colour.y) && SumsFit32(p.colour.cr) && SumsFit32(p.colour.cb);
        return Fits(p.colour, kColourLimit10, int64_t{1} << 17);
      }
      case Pipeline::k1024U: {
        const Params1024U p = Read1024UParams(in_.header);
        level_ = p.colour.level;
        limits_ = reference::kGreenLimitsOlder;
        filter_ = MakeFilter(reference::kFilter1024U);
        luma_ = fast::MakeLumaSetup(p.colour);
        // The colour kernel's sums are 32-bit.
        bool fits = true;
        for (const auto& row : luma_.k) fits = fits && SumsFit32({row[0], row[1], row[2]});
        const auto& curve = ToneCurveForByte(p.toneCurve);
        toneShiftIsIdentity_ = true;
        for (size_t v = 0; v < 256; ++v) {
          toneShift_[v] = static_cast<uint8_t>(std::clamp(curve[v] + p.levelShift, 0, 255));
          toneShiftIsIdentity_ = toneShiftIsIdentity_ && toneShift_[v] == v;
        }
        return fits;
      }
      case Pipeline::k1024N:
      case Pipeline::k1280:
        break;
    }
    return false;
  }

  // Makes the picture into `storage` (WorkerBytes() per worker). 1024U's
  // two halves are made by two workers, the second on the helper thread when
  // the conversion holds it, else both on this thread; the 640x480 and
  // 800x600 pictures by one worker on this thread, as splitting them costs
  // more CPU in the rows made twice at the seam and the hand-over than the
  // second core saves of their time.
  void Run(const WorkerStorage& storage, PictureSize* size) {
    MakeLevelTables();
    int units = kH;  // rows of output, or blocks of five for 800
    *size = {kW, kH};
    if (in_.pipeline == Pipeline::k800) {
      units = kH / 4;
      *size = {800, 600};
    } else if (in_.pipeline == Pipeline::k1024U) {
      units = 768;
      *size = {1024, 768};
    }
    if (in_.pipeline != Pipeline::k1024U) {
      Worker alone(*this, storage.data());
      alone.Make(0, units);
      return;
    }
    const int half = units / 2;
    Worker top(*this, storage.data());
    Worker bottom(*this, storage.data() + WorkerBytes());
    auto topHalf = [&] { top.Make(0, half); };
    auto bottomHalf = [&] { bottom.Make(half, units); };
    storage.RunHalves(topHalf, bottomHalf);
  }

 private:
  // One worker's rings and the row steps that fill them.
  class Worker {
   public:
    Worker(const Conversion& c, std::byte* storage) : c_(c) {
      std::byte* next = storage;
      s_.Init(next, kPairRowValues, 0);
      g_.Init(next, kPairRowValues, 0);
      for (auto& p : lines32_) p.Init(next, LineStride(kW), kLineStart);
      for (auto& p : lines16_) p.Init(next, LineStride(kW), kLineStart);
      for (auto& p : across_) p.Init(next, LineStride(1024), kLineStart);
      tall_.Init(next, LineStride(1024), kLineStart);
    }

    // Output units [begin, end): rows, or 800's blocks of five rows.
    void Make(int begin, int end) {
      for (int u = begin; u < end; ++u) {
        switch (c_.in_.pipeline) {
          case Pipeline::k640Short:
          case Pipeline::k640Long:
            FilteredRow640(u);
            break;
          case Pipeline::k800:
            Block800(u);
            break;
          case Pipeline::k1024U:
            OutputRow1024(u);
            break;
          case Pipeline::k1024N:
          case Pipeline::k1280:
            break;
        }
      }
    }

   private:
    PairRow S(int r) {
      if (!s_.Has(r)) LevelRow(r, PairRow{s_.Claim(r)});
      return {s_.Row(r)};
    }
    PairRuns G(int r) {
      if (!g_.Has(r)) GreenRow(r, PairRow{g_.Claim(r)});
      const PairRow colour{g_.Row(r)}, samples = S(r);
      const bool evenGreen = IsGreen(KindAt(c_.in_.phase, r, 0));
      return {
          {evenGreen ? samples.run(0) : colour.run(0), evenGreen ? colour.run(1) : samples.run(1)}};
    }
    // Luminance, Cr and Cb of row r (p = 0, 1, 2) in 32 or 16 bits.
    const int32_t* Line32(int p, int r) {
      if (!lines32_[static_cast<size_t>(p)].Has(r)) ColourPair(r & ~1);
      return lines32_[static_cast<size_t>(p)].Row(r);
    }
    const int16_t* Line16(int p, int r) {
      if (!lines16_[static_cast<size_t>(p)].Has(r)) ColourPair(r & ~1);
      return lines16_[static_cast<size_t>(p)].Row(r);
    }
    // 800: the three planes of row r enlarged along the row; 1024U: the
    // same for the 8/5 enlargement.
    const int16_t* Across(int p, int r) {
      if (!across_[static_cast<size_t>(p)].Has(r)) {
        if (c_.in_.pipeline == Pipeline::k800) {
          AcrossRow800(r);
        } else {
          AcrossRow1024(r);
        }
      }
      return across_[static_cast<size_t>(p)].Row(r);
    }
    // 1024U: luminance row j of the 8/5 enlargement down the columns.
    const int16_t* Tall(int j) {
      if (!tall_.Has(j)) TallRow(j);
      return tall_.Row(j);
    }

    void LevelRow(int r, const PairRow& out) const {
      const int kind0 = KindAt(c_.in_.phase, r, 0), kind1 = KindAt(c_.in_.phase, r, 1);
      if (c_.eightBit_) {
        const uint8_t* line = static_cast<const uint8_t*>(c_.in_.samples) + r * kW;
        fast::LevelRow(line, c_.byteLevels_[static_cast<size_t>(r & 1)], out.run(0), out.run(1),
                       kHalf);
      } else {
        const int16_t* line = static_cast<const int16_t*>(c_.in_.samples) + r * kW;
        fast::LevelRowExact(line, c_.levels_[static_cast<size_t>(kind0)].data(),
                            c_.levels_[static_cast<size_t>(kind1)].data(), kind0, kind1, c_.level_,
                            out.run(0), out.run(1), kHalf);
      }
      out.Reflect();
    }

    void GreenRow(int r, const PairRow& g) {
      const PairRow s2u = S(Mirror(r - 2, kH)), s1u = S(Mirror(r - 1, kH)), s0 = S(r);
      const PairRow s1d = S(Mirror(r + 1, kH)), s2d = S(Mirror(r + 2, kH));
      // Only the colour sites' run is made (see G); the older pipelines do
      // not smooth green, so they need no flags.
      const int j = IsGreen(KindAt(c_.in_.phase, r, 0)) ? 1 : 0;
      fast::GreenAtColour(s0.run(j), s0.at(j, -1), s0.at(j, 1), s1u.run(j), s1d.run(j),
                          s0.at(j, -2), s0.at(j, 2), s2u.run(j), s2d.run(j), g.run(j), nullptr,
                          kHalf, c_.limits_.flat, c_.limits_.busy);
      g.run(j)[-1] = g.value(Mirror(j - 2, kW));
      g.run(j)[kHalf] = g.value(Mirror(kW + j, kW));
    }

    // Red and blue of row r by parity into red[j] and blue[j]; at colour
    // sites of their own kind they point at the samples.
    void RedAndBlue(int r, int16_t (*red)[kHalf], int16_t (*blue)[kHalf], const int16_t* redOf[2],
                    const int16_t* blueOf[2]) {
      const int up = Mirror(r - 1, kH), down = Mirror(r + 1, kH);
      const PairRuns gu = G(up), g0 = G(r), gd = G(down);
      const PairRow su = S(up), s0 = S(r), sd = S(down);
      for (int j = 0; j < 2; ++j) {
        const int16_t* g = g0.run(j);
        redOf[j] = red[j];
        blueOf[j] = blue[j];
        const SiteKind kind = KindAt(c_.in_.phase, r, j);
        switch (kind) {
          case kRed:
          case kBlue:
            fast::ColourFromDiagonals(g, su.at(j, -1), sd.at(j, 1), su.at(j, 1), sd.at(j, -1),
                                      gu.at(j, -1), gd.at(j, 1), gu.at(j, 1), gd.at(j, -1),
                                      kind == kRed ? blue[j] : red[j], kHalf);
            (kind == kRed ? redOf : blueOf)[j] = s0.run(j);
            break;
          case kGreenRed:
            fast::ColourFromPair(g, s0.at(j, -1), s0.at(j, 1), g0.at(j, -1), g0.at(j, 1), red[j],
                                 kHalf);
            fast::ColourFromPair(g, su.run(j), sd.run(j), gu.run(j), gd.run(j), blue[j], kHalf);
            break;
          case kGreenBlue:
            fast::ColourFromPair(g, s0.at(j, -1), s0.at(j, 1), g0.at(j, -1), g0.at(j, 1), blue[j],
                                 kHalf);
            fast::ColourFromPair(g, su.run(j), sd.run(j), gu.run(j), gd.run(j), red[j], kHalf);
            break;
        }
      }
    }

    // Colour of rows top and top + 1, the 2x2 colour-difference averaging,
    // and the rows written out in plain form: 16-bit rows for 1024U (the
    // colour step of the 1280 pipeline), 32-bit ones otherwise.
    void ColourPair(int top) {
      if (c_.paired_) return ColourPairPaired(top);
      if (c_.narrow_) {
        return ColourPairOf<int16_t>(top, lines16_,
                                     [&](const int16_t* r, const int16_t* g, const int16_t* b,
                                         int16_t* y, int16_t* cr, int16_t* cb) {
                                       fast::LumaChroma8Narrow(r, g, b, y, cr, cb, kHalf,
                                                               c_.coefficients_);
                                     });
      }
      if (c_.in_.pipeline == Pipeline::k1024U) {
        return ColourPairOf<int16_t>(
            top, lines16_,
            [&](const int16_t* r, const int16_t* g, const int16_t* b, int16_t* y, int16_t* cr,
                int16_t* cb) { fast::ToLuminance(r, g, b, y, cr, cb, kHalf, c_.luma_); });
      }
      ColourPairOf<int32_t>(top, lines32_,
                            [&](const int16_t* r, const int16_t* g, const int16_t* b, int32_t* y,
                                int32_t* cr, int32_t* cb) {
                              if (c_.eightBit_) {
                                fast::LumaChroma8(r, g, b, y, cr, cb, kHalf, c_.coefficients_);
                              } else if (c_.narrowSums_) {
                                fast::LumaChroma17(r, g, b, y, cr, cb, kHalf, c_.coefficients_);
                              } else {
                                fast::LumaChromaWide(r, g, b, y, cr, cb, kHalf, c_.coefficients_);
                              }
                            });
    }

    // 640S without contrast and tone tables: rows top and top + 1 from red
    // and blue to the luminance rows and the shares of the colour
    // differences in one pass.
    void ColourPairPaired(int top) {
      fast::SiteRun runs[2][2];
      for (int i = 0; i < 2; ++i) {
        const int r = top + i, up = Mirror(r - 1, kH), down = Mirror(r + 1, kH);
        const PairRuns gu = G(up), g0 = G(r), gd = G(down);
        const PairRow su = S(up), s0 = S(r), sd = S(down);
        for (int j = 0; j < 2; ++j) {
          const SiteKind kind = KindAt(c_.in_.phase, r, j);
          runs[i][j] = IsGreen(kind)
                           ? fast::SiteRun{kind,
                                           g0.run(j),
                                           s0.run(j),
                                           {s0.at(j, -1), s0.at(j, 1), g0.at(j, -1), g0.at(j, 1),
                                            su.run(j), sd.run(j), gu.run(j), gd.run(j)}}
                           : fast::SiteRun{kind,
                                           g0.run(j),
                                           s0.run(j),
                                           {su.at(j, -1), sd.at(j, 1), su.at(j, 1), sd.at(j, -1),
                                            gu.at(j, -1), gd.at(j, 1), gu.at(j, 1), gd.at(j, -1)}};
        }
      }
      int16_t* y0 = lines16_[0].Claim(top);
      int16_t* y1 = lines16_[0].Claim(top + 1);
      fast::ColourPairShares(runs, kHalf, c_.coefficients_, y0, y1, &shares_[PairSlot(top)]);
      ReflectLine(y0, kW);
      ReflectLine(y1, kW);
    }
    // Two row pairs' shares are enough: an output row reads its own pair's
    // and makes at most the next one.
    static size_t PairSlot(int top) { return static_cast<size_t>(top >> 1) & 1; }

    template <typename T, typename Colour>
    void ColourPairOf(int top, std::array<LineRing<T>, 3>& out, Colour colour) {
      alignas(32) T y[2][2][kHalf], cr[2][2][kHalf], cb[2][2][kHalf];
      for (int i = 0; i < 2; ++i) {
        const int r = top + i;
        alignas(32) int16_t red[2][kHalf], blue[2][kHalf];
        const int16_t *redOf[2], *blueOf[2];
        RedAndBlue(r, red, blue, redOf, blueOf);
        const PairRuns g = G(r);
        for (int j = 0; j < 2; ++j)
          colour(redOf[j], g.run(j), blueOf[j], y[i][j], cr[i][j], cb[i][j]);
      }
      for (int i = 0; i < 2; ++i) {
        T* line = out[0].Claim(top + i);
        fast::MergeColumns(y[i][0], y[i][1], line, kHalf);
        ReflectLine(line, kW);
      }
      const T(*planes[2])[2][kHalf] = {cr, cb};
      for (int p = 0; p < 2; ++p) {
        const T(*c)[2][kHalf] = planes[p];
        T* a = out[static_cast<size_t>(1 + p)].Claim(top);
        fast::MeanOfFourTwice(c[0][0], c[0][1], c[1][0], c[1][1], a, kHalf);
        ReflectLine(a, kW);
        // The averaging gives both rows the same values.
        std::memcpy(out[static_cast<size_t>(1 + p)].Claim(top + 1) - 1, a - 1,
                    (kW + 2) * sizeof(T));
      }
    }

    // The filtered luminance of row r (640S, 640L and 800).
    void FilteredLuma(int r, int16_t* yf) {
      if (c_.narrow_) {
        return fast::FilterLumaNarrow(Line16(0, Mirror(r - 1, kH)), Line16(0, r),
                                      Line16(0, Mirror(r + 1, kH)), yf, kW, c_.filter_);
      }
      const int32_t* up = Line32(0, Mirror(r - 1, kH));
      const int32_t* mid = Line32(0, r);
      const int32_t* down = Line32(0, Mirror(r + 1, kH));
      fast::FilterLuma32(up, mid, down, yf, kW, c_.filter_);
    }

    // 640S and 640L: the filtered luminance and the finished pixels of row r.
    void FilteredRow640(int r) {
      uint8_t* out = c_.picture_ + static_cast<size_t>(kH - 1 - r) * kW * 3;
      if (c_.paired_) {
        const int16_t* up = Line16(0, Mirror(r - 1, kH));
        const int16_t* mid = Line16(0, r);
        const int16_t* down = Line16(0, Mirror(r + 1, kH));
        return fast::FilterAndFinish(up, mid, down, shares_[PairSlot(r & ~1)], kW, c_.filter_, out);
      }
      alignas(32) int16_t yf[kW];
      FilteredLuma(r, yf);
      const fast::FinishSetup finish = c_.luts_.Finish(c_.outShift_, 0);
      if (c_.narrow_) {
        fast::FinishRow8(yf, Line16(1, r), Line16(2, r), kW, finish, out);
      } else {
        fast::FinishRow8(yf, Line32(1, r), Line32(2, r), kW, finish, out);
      }
    }

    // 800: the filtered luminance of row r and the three planes enlarged
    // along the row.
    void AcrossRow800(int r) {
      alignas(32) int16_t yf[kW];
      FilteredLuma(r, yf);
      fast::Enlarge5of4Across(yf, across_[0].Claim(r), kW / 4);
      for (int p = 1; p < 3; ++p) {
        int16_t* out = across_[static_cast<size_t>(p)].Claim(r);
        if (c_.narrow_) {
          fast::Enlarge5of4Across(Line16(p, r), out, kW / 4);
        } else {
          fast::Enlarge5of4Across(Line32(p, r), out, kW / 4);
        }
      }
    }

    // 800: output rows 5b..5b+4 from rows 4b..4b+3.
    void Block800(int b) {
      alignas(32) int16_t out[3][5][800];
      for (int p = 0; p < 3; ++p) {
        const int16_t* rows[4];
        for (int i = 0; i < 4; ++i) rows[i] = Across(p, 4 * b + i);
        fast::Enlarge5of4Rows(rows[0], rows[1], rows[2], rows[3], out[p][0], out[p][1], out[p][2],
                              out[p][3], out[p][4], 800);
      }
      const fast::FinishSetup finish = c_.luts_.Finish(0, c_.chromaOffset_);
      for (int i = 0; i < 5; ++i) {
        const int row = 5 * b + i;
        fast::FinishRow8(out[0][i], out[1][i], out[2][i], 800, finish,
                         c_.picture_ + static_cast<size_t>(599 - row) * 800 * 3);
      }
    }

    // 1024U: the three planes of row r enlarged along the row.
    void AcrossRow1024(int r) {
      for (int p = 0; p < 3; ++p) {
        int16_t* out = across_[static_cast<size_t>(p)].Claim(r);
        Enlarge8of5Across(Line16(p, r), out);
      }
    }

    // 1024U: the source rows and weights of output row j of the 8/5
    // enlargement.
    static void TallTaps(int j, int* a, int* b, int* wa, int* wb) {
      const reference::Taps8of5& t = reference::kTaps8of5[j % 8];
      const int k = 5 * (j / 8) + t.first;
      *a = Mirror(k, kH);
      *b = Mirror(k + 1, kH);
      *wa = t.w0;
      *wb = t.w1;
    }

    void TallRow(int j) {
      int a, b, wa, wb;
      TallTaps(j, &a, &b, &wa, &wb);
      const int16_t* ra = Across(0, a);
      const int16_t* rb = Across(0, b);
      int16_t* out = tall_.Claim(j);
      fast::Blend16(ra, rb, out, 1024, wa, wb);
      ReflectLine(out, 1024);
    }

    void OutputRow1024(int j) {
      alignas(32) int16_t yf[1024], cr[1024], cb[1024];
      const int16_t* up = Tall(Mirror(j - 1, 768));
      const int16_t* mid = Tall(j);
      const int16_t* down = Tall(Mirror(j + 1, 768));
      fast::FilterLuma16(up, mid, down, yf, 1024, c_.filter_);
      int a, b, wa, wb;
      TallTaps(j, &a, &b, &wa, &wb);
      fast::Blend16(Across(1, a), Across(1, b), cr, 1024, wa, wb);
      fast::Blend16(Across(2, a), Across(2, b), cb, 1024, wa, wb);
      fast::ToPixels(yf, cr, cb, 1024, c_.toneShiftIsIdentity_ ? nullptr : c_.toneShift_.data(),
                     c_.picture_ + static_cast<size_t>(767 - j) * 1024 * 3);
    }

    const Conversion& c_;
    SampleRing s_;
    GreenRing g_;
    std::array<LineRing<int32_t>, 3> lines32_{};
    std::array<LineRing<int16_t>, 3> lines16_{};
    std::array<LineRing<int16_t>, 3> across_{};
    TallRing tall_;
    // 640S: the colour differences' shares of the two row pairs made last.
    std::array<fast::PairedShares, 2> shares_;
  };

  void SetColour(const LumaChromaSetup& c) {
    for (size_t j = 0; j < 3; ++j) {
      coefficients_.y[j] = c.y[j];
      coefficients_.cr[j] = c.cr[j];
      coefficients_.cb[j] = c.cb[j];
    }
    coefficients_.brightness = c.brightness;
    coefficients_.chromaOffset = c.chromaOffset;
    chromaOffset_ = c.chromaOffset;
  }

  // Whether a row of coefficients keeps its sums over red, green and blue
  // (within kColourLimit10) in 32 bits.
  static bool SumsFit32(const std::array<int, 3>& k) {
    return (std::abs(int64_t{k[0]}) + std::abs(int64_t{k[1]}) + std::abs(int64_t{k[2]})) *
               kColourLimit10 <
           (int64_t{1} << 31);
  }

  static bool Fits(const LumaChromaSetup& c, int64_t colourLimit, int64_t divisor) {
    return Reach(c.y, colourLimit, divisor, c.brightness) <= kPlaneLimit &&
           Reach(c.cr, colourLimit, divisor, c.chromaOffset) <= kPlaneLimit &&
           Reach(c.cb, colourLimit, divisor, c.chromaOffset) <= kPlaneLimit;
  }

  void MakeLevelTables() {
    for (int kind = 0; kind < 4; ++kind) {
      auto& lut = levels_[static_cast<size_t>(kind)];
      if (eightBit_) {
        for (int s = 0; s < 256; ++s) {
          lut[static_cast<size_t>(s)] =
              static_cast<int16_t>(reference::LevelAndTone8(s, kind, level_));
        }
        // Room after the last entry for the AVX2 lookups.
        std::fill(lut.begin() + 256, lut.begin() + 256 + 16, int16_t{0});
      } else {
        fast::FillLevelTable(kind, level_, lut.data());
      }
    }
    if (eightBit_) {
      for (int parity = 0; parity < 2; ++parity) {
        byteLevels_[static_cast<size_t>(parity)] = fast::MakeByteLevelTables(
            levels_[static_cast<size_t>(KindAt(in_.phase, parity, 0))].data(),
            levels_[static_cast<size_t>(KindAt(in_.phase, parity, 1))].data());
      }
    }
  }

  const OlderInput& in_;
  uint8_t* picture_;
  bool eightBit_ = false;
  LevelParams level_;
  // Filled by MakeLevelTables (for 8 bits only the first 256 entries count).
  std::array<std::array<int16_t, fast::kLevelTableRoom>, 4> levels_;
  // 8 bits: the tables of even and odd rows as bytes.
  std::array<fast::ByteLevelTables, 2> byteLevels_;
  reference::GreenLimits limits_{};
  fast::LumaChromaCoefficients coefficients_{};
  fast::LumaSetup luma_{};
  fast::FilterSetup filter_{};
  Luts luts_{};
  std::array<uint8_t, 256> toneShift_{};
  bool toneShiftIsIdentity_ = false;
  int outShift_ = 0;
  bool narrowSums_ = false;  // 640L's colour step fits 32-bit sums
  bool narrow_ = false;      // 640S and 800 keep their planes in 16 bits
  bool paired_ = false;      // 640S goes from red and blue to shares in one pass
  int chromaOffset_ = 0;
};

}  // namespace

bool OlderFastPathFits(const OlderInput& input) {
  std::unique_ptr<Conversion> conversion(new (std::nothrow) Conversion(input, nullptr));
  return conversion && conversion->Prepare();
}

size_t OlderFastPlaneBytes() {
  return StorageBytes();
}

bool RunOlderPipelineFast(const OlderInput& input, uint8_t* picture, PictureSize* size) {
  std::unique_ptr<Conversion> conversion(new (std::nothrow) Conversion(input, picture));
  if (!conversion) return false;
  if (!conversion->Prepare()) return RunOlderPipelineReference(input, picture, size);
  const WorkerStorage storage(g_keptStorage, StorageBytes());
  if (!storage.data()) return false;
  conversion->Run(storage, size);
  return true;
}

}  // namespace zkm37::rawconv
