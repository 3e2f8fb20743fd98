#include "rawconv/reference_colour.h"

#include <algorithm>
#include <cstdlib>

#include "rawconv/tables.h"

namespace zkm37::rawconv::reference {
namespace {

// A plane read with reflected coordinates.
template <typename T>
struct Mirrored {
  // Not owned, and read afresh on every call, so a view of a plane that is being rewritten sees
  // the new values.
  const T* data;
  PlaneSize size;
  int operator()(int row, int column) const {
    return data[static_cast<size_t>(Mirror(row, size.height)) * static_cast<size_t>(size.width) +
                static_cast<size_t>(Mirror(column, size.width))];
  }
};

size_t At(PlaneSize size, int row, int column) {
  return static_cast<size_t>(row) * static_cast<size_t>(size.width) + static_cast<size_t>(column);
}

// Colour-difference estimate of a colour from the two sites (r1, c1) and
// (r2, c2) that carry it, around the site (r, c).
int ColourFromPair(const Mirrored<int16_t>& s, const Mirrored<int16_t>& g, int r, int c, int r1,
                   int c1, int r2, int c2) {
  // Averages colour minus green at the two sites and adds the green of the centre. With colours
  // 100 and 120, their greens 80 and 90 and a centre green of 100, this is (220 + 200 - 170) / 2 =
  // 125. The result can be negative or above 1023.
  return (s(r1, c1) + s(r2, c2) + 2 * g(r, c) - g(r1, c1) - g(r2, c2)) / 2;
}

// The other colour at a colour site, from the diagonal with the smaller score
// (the top-left/bottom-right one on a tie).
int ColourFromDiagonals(const Mirrored<int16_t>& s, const Mirrored<int16_t>& g, int r, int c) {
  // A score adds the step between the two colour samples to the bend in green along the same
  // diagonal, so the smoother direction wins.
  const int d1 = std::abs(s(r - 1, c - 1) - s(r + 1, c + 1)) +
                 std::abs(2 * g(r, c) - g(r - 1, c - 1) - g(r + 1, c + 1));
  const int d2 = std::abs(s(r - 1, c + 1) - s(r + 1, c - 1)) +
                 std::abs(2 * g(r, c) - g(r - 1, c + 1) - g(r + 1, c - 1));
  if (d1 <= d2) return ColourFromPair(s, g, r, c, r - 1, c - 1, r + 1, c + 1);
  return ColourFromPair(s, g, r, c, r - 1, c + 1, r + 1, c - 1);
}

}  // namespace

namespace {
int LevelAndToneThrough(const std::array<int16_t, 1024>& tone, int sample, int kind,
                        const LevelParams& level) {
  const size_t k = static_cast<size_t>(kind);
  int v = std::max(0, sample - level.black) + level.offset[k];
  v = (v * level.gain[k]) >> 6;
  return tone[static_cast<size_t>(std::clamp(v, 0, 1023))];
}
}  // namespace

int LevelAndTone(int sample, int kind, const LevelParams& level) {
  return LevelAndToneThrough(ToneTable(), sample, kind, level);
}

void LevelAndToneTable(int kind, const LevelParams& level, int16_t* out, int count) {
  const std::array<int16_t, 1024>& tone = ToneTable();
  for (int s = 0; s < count; ++s) {
    out[s] = static_cast<int16_t>(LevelAndToneThrough(tone, s, kind, level));
  }
}

// Rewrites the samples in place, so it must run once per block: a second run would apply the gain
// and tone again.
void LevelAndTone(int16_t* samples, PlaneSize size, int phase, const LevelParams& level) {
  for (int r = 0; r < size.height; ++r) {
    for (int c = 0; c < size.width; ++c) {
      int16_t& s = samples[At(size, r, c)];
      s = static_cast<int16_t>(LevelAndTone(s, KindAt(phase, r, c), level));
    }
  }
}

Coefficients3 CombineWithMatrix(const std::array<int, 9>& m) {
  Coefficients3 k{};
  for (size_t row = 0; row < 3; ++row) {
    for (size_t j = 0; j < 3; ++j) {
      // The matrix is stored row by row, so m[j], m[3 + j] and m[6 + j] form its column j.
      k[row][j] = kLumaChromaRows[row][0] * m[j] + kLumaChromaRows[row][1] * m[3 + j] +
                  kLumaChromaRows[row][2] * m[6 + j];
    }
  }
  return k;
}

// The green plane must not share memory with samples, because later sites still read the original
// colour samples two places back. flags may be null when no smoothing follows. Estimates are
// stored unclamped and can overshoot 0..1023.
void GreenWithFlags(const int16_t* samples, int16_t* green, uint8_t* flags, PlaneSize size,
                    int phase, GreenLimits limits) {
  const Mirrored<int16_t> s{samples, size};
  for (int r = 0; r < size.height; ++r) {
    for (int c = 0; c < size.width; ++c) {
      const size_t at = At(size, r, c);
      if (IsGreen(KindAt(phase, r, c))) {
        green[at] = samples[at];
        if (flags) flags[at] = 0;
        continue;
      }
      const int centre = s(r, c);
      const int left = s(r, c - 1), right = s(r, c + 1), up = s(r - 1, c), down = s(r + 1, c);
      const int left2 = s(r, c - 2), right2 = s(r, c + 2), up2 = s(r - 2, c), down2 = s(r + 2, c);
      // Second differences of the site's own colour: zero on an even slope, and used below to
      // correct the green average for a peak or dip.
      const int lh = 2 * centre - left2 - right2;
      const int lv = 2 * centre - up2 - down2;
      const int dh = std::abs(lh) + 2 * std::abs(left - right);
      const int dv = std::abs(lv) + 2 * std::abs(up - down);
      const int average = (left + right + up + down) / 4;
      int g;
      uint8_t flag;
      // Flat in both directions: the plain average of four is enough. The flag 1, here and in the
      // busy case, marks an estimate made without choosing a direction.
      if (dh <= limits.flat && dv <= limits.flat) {
        g = average;
        flag = 1;
      } else if (dh > limits.busy && dv > limits.busy) {
        // The bracket equals lh + lv, so both directions correct the average.
        g = average + (4 * centre - left2 - right2 - up2 - down2) / 12;
        flag = 1;
      } else if (dh >= dv) {
        // Green is taken along the direction that varies less, and a tie goes to the vertical.
        // With up = down = 150, centre 160 and up2 = down2 = 140, lv is 40 and g is 150 + 10 =
        // 160.
        g = (up + down) / 2 + lv / 4;
        flag = 0;
      } else {
        g = (left + right) / 2 + lh / 4;
        flag = 0;
      }
      green[at] = static_cast<int16_t>(g);
      if (flags) flags[at] = flag;
    }
  }
}

void SmoothGreen(int16_t* green, const uint8_t* flags, PlaneSize size, int phase) {
  const Mirrored<int16_t> g{green, size};
  const Mirrored<uint8_t> f{flags, size};
  // Only green sites change and they read only colour sites, so one pass in
  // place is exact.
  for (int r = 0; r < size.height; ++r) {
    for (int c = 0; c < size.width; ++c) {
      if (!IsGreen(KindAt(phase, r, c))) continue;
      // Smooths only where at least three of the four neighbouring estimates were made without a
      // direction; otherwise an edge could be blurred.
      if (f(r, c - 1) + f(r, c + 1) + f(r - 1, c) + f(r + 1, c) < 3) continue;
      green[At(size, r, c)] = static_cast<int16_t>(
          (2 * g(r, c) + g(r, c - 1) + g(r, c + 1) + g(r - 1, c) + g(r + 1, c)) / 6);
    }
  }
  const size_t count = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
  // Clamping comes after the loop, so the smoothing works on the unclamped estimates. It covers
  // the colour sites too, whose overshoot is still in the plane.
  for (size_t i = 0; i < count; ++i) green[i] = std::clamp<int16_t>(green[i], 0, 1023);
}

// Red and blue must be separate planes from samples and green, since neighbours of later sites are
// still read from those. The results are not clamped here.
void RedAndBlue(const int16_t* samples, const int16_t* green, int16_t* red, int16_t* blue,
                PlaneSize size, int phase) {
  const Mirrored<int16_t> s{samples, size};
  const Mirrored<int16_t> g{green, size};
  for (int r = 0; r < size.height; ++r) {
    for (int c = 0; c < size.width; ++c) {
      const size_t at = At(size, r, c);
      int rv, bv;
      switch (KindAt(phase, r, c)) {
        case kRed:
          rv = samples[at];
          bv = ColourFromDiagonals(s, g, r, c);
          break;
        case kBlue:
          bv = samples[at];
          rv = ColourFromDiagonals(s, g, r, c);
          break;
        case kGreenRed:  // red left and right, blue above and below
          rv = ColourFromPair(s, g, r, c, r, c - 1, r, c + 1);
          bv = ColourFromPair(s, g, r, c, r - 1, c, r + 1, c);
          break;
        case kGreenBlue:  // blue left and right, red above and below
        default:
          bv = ColourFromPair(s, g, r, c, r, c - 1, r, c + 1);
          rv = ColourFromPair(s, g, r, c, r - 1, c, r + 1, c);
          break;
      }
      red[at] = static_cast<int16_t>(rv);
      blue[at] = static_cast<int16_t>(bv);
    }
  }
}

void HighlightLimit(int16_t* red, int16_t* blue, const int16_t* green, int count, int threshold) {
  for (int i = 0; i < count; ++i) {
    // A value above the threshold is replaced by the cap, not merely limited by it: with threshold
    // 900 and green 950, a red of 1000 and a red of 905 both become 950. Values at or below the
    // threshold stay.
    const int16_t cap = static_cast<int16_t>(std::max<int>(green[i], threshold));
    if (red[i] > threshold) red[i] = cap;
    if (blue[i] > threshold) blue[i] = cap;
  }
}

void ColourToLuminance(int16_t* red, int16_t* green, int16_t* blue, int count,
                       const ColourParams& p) {
  // K = Q x M: the luminance and colour-difference rows (2048 = 1.0) applied
  // to the camera's colour matrix (64 = 1.0).
  const Coefficients3 k = CombineWithMatrix(p.matrix);
  // The hue is used directly as an index, so it must lie within both tables.
  const int sine = HueSineTable()[static_cast<size_t>(p.hue)];
  const int cosine = HueCosineTable()[static_cast<size_t>(p.hue)];
  // The pipeline's red and blue lie within -1023..1023 after the highlight
  // limit, so 32 bits would do; 64 keeps any input exact.
  for (int i = 0; i < count; ++i) {
    // All three inputs are read before any is written, because the results replace them in the
    // same planes.
    const int64_t r = red[i], g = green[i], b = blue[i];
    // The shift by 17 removes both scales at once: 2048 x 64 = 2^17.
    const int64_t y = (k[0][0] * r + k[0][1] * g + k[0][2] * b) >> 17;
    const int64_t cb = (k[1][0] * r + k[1][1] * g + k[1][2] * b) >> 17;
    const int64_t cr = (k[2][0] * r + k[2][1] * g + k[2][2] * b) >> 17;
    // Contrast stretches around the middle level 512: y = 600 with brightness 0 and contrast 64
    // gives (88 x 64 >> 5) + 512 = 688.
    const int64_t y2 =
        std::clamp<int64_t>((((y + p.brightness - 512) * p.contrast) >> 5) + 512, 0, 1023);
    // Both rotated values are formed from the unrotated cb and cr. The upper limit of 508 keeps
    // the stored value, after 512 is added, within 0..1020.
    const int64_t cr2 =
        std::clamp<int64_t>(((cb * sine + cr * cosine) * p.saturation) >> 11, -512, 508);
    const int64_t cb2 =
        std::clamp<int64_t>(((cb * cosine - cr * sine) * p.saturation) >> 11, -512, 508);
    red[i] = static_cast<int16_t>(y2);
    // From here on the green plane holds cr and the blue plane cb; AverageColourDifferences takes
    // them in that order.
    green[i] = static_cast<int16_t>(cr2 + 512);
    blue[i] = static_cast<int16_t>(cb2 + 512);
  }
}

namespace {

template <typename T>
void Average(T* cr, T* cb, PlaneSize size) {
  // Only whole 2x2 blocks are averaged, so a last odd row or column keeps its values.
  for (int r = 0; r + 1 < size.height; r += 2) {
    for (int c = 0; c + 1 < size.width; c += 2) {
      for (T* plane : {cr, cb}) {
        T* top = plane + At(size, r, c);
        T* bottom = plane + At(size, r + 1, c);
        // The sum is taken in 64 bits so that four 32-bit values cannot overflow. The shift rounds
        // down: 10, 11, 11, 11 gives 43 >> 2 = 10.
        const T mean = static_cast<T>((int64_t{top[0]} + top[1] + bottom[0] + bottom[1]) >> 2);
        top[0] = top[1] = bottom[0] = bottom[1] = mean;
      }
    }
  }
}

}  // namespace

void AverageColourDifferences(int16_t* cr, int16_t* cb, PlaneSize size) {
  Average(cr, cb, size);
}

void AverageColourDifferences(int32_t* cr, int32_t* cb, PlaneSize size) {
  Average(cr, cb, size);
}

}  // namespace zkm37::rawconv::reference
