#include "rawconv/fast_kernels.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "common/cpu_dispatch.h"
#include "rawconv/dispatch.h"
#include "rawconv/reference_colour.h"
#include "rawconv/tables.h"

#if defined(__x86_64__) && (defined(__clang__) || defined(__GNUC__))
#include <immintrin.h>
#define ZKM37_HAVE_AVX2_BUILD 1
#define ZKM37_AVX2 __attribute__((target("avx2")))
#define ZKM37_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi,avx512vnni")))
// GCC 12's AVX-512 intrinsics pass _mm512_undefined_* operands that it then
// reports as (maybe) uninitialized where they are inlined; the AVX-512 code
// is kept between these.
#if defined(__GNUC__) && !defined(__clang__)
#define ZKM37_AVX512_BEGIN                                                             \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"") \
      _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define ZKM37_AVX512_END _Pragma("GCC diagnostic pop")
#else
#define ZKM37_AVX512_BEGIN
#define ZKM37_AVX512_END
#endif
#endif

// Each kernel's loop is a body inlined twice: into a function built for AVX2
// and into one for the baseline processor. The compiler vectorises both; which
// one runs is chosen once for the process (UseAvx2).
#define ZKM37_BODY static inline __attribute__((always_inline))

namespace zkm37::rawconv::fast {

namespace {

// AVX2 when the processor has it and neither ZKM37_FORCE_SCALAR nor
// ZKM37_FORCE_GENERIC is set at the first conversion; decided once, so that conversions on several
// threads read the same constant (both builds give the same bytes).
bool UseAvx2() {
  static const bool avx2 = CpuHas(CpuFeature::kAvx2) && FastPathsEnabled() && !GenericForced();
  return avx2;
}
// The AVX-512 builds of the 640S kernels, where the processor has them and
// ZKM37_FORCE_AVX2 is not set either (chosen with UseAvx2, once).
bool UseAvx512() {
  static const bool avx512 = UseAvx2() && CpuHas(CpuFeature::kAvx512) && !Avx2Forced();
  return avx512;
}

inline int Abs(int v) {
  return v < 0 ? -v : v;
}
inline int Clamp(int v, int lo, int hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Estimates green at a site from its four neighbours l, r, u and d, corrected by the second
// difference of c against the values two sites away. dh and dv measure how much the picture
// changes along the row and along the column. Where both are small the plain mean serves, where
// both are large the mean takes a share of both corrections, and otherwise the direction with less
// change decides. flag is 1 in the first two cases and 0 for a directional result.
ZKM37_BODY
void GreenAtColourBody(const int16_t* __restrict c, const int16_t* __restrict l,
                       const int16_t* __restrict r, const int16_t* __restrict u,
                       const int16_t* __restrict d, const int16_t* __restrict l2,
                       const int16_t* __restrict r2, const int16_t* __restrict u2,
                       const int16_t* __restrict d2, int16_t* __restrict green,
                       int16_t* __restrict flag, int n, int flat, int busy) {
  for (int i = 0; i < n; ++i) {
    const int centre = c[i];
    const int lh = 2 * centre - l2[i] - r2[i];
    const int lv = 2 * centre - u2[i] - d2[i];
    const int dh = Abs(lh) + 2 * Abs(l[i] - r[i]);
    const int dv = Abs(lv) + 2 * Abs(u[i] - d[i]);
    // Levels after the tone table are 0..1023, so the sums here are never
    // negative and the halvings and quarterings are shifts.
    const int average = (l[i] + r[i] + u[i] + d[i]) >> 2;
    // The twelfth is one division of the combined correction, truncated toward zero. Dividing lh
    // and lv separately would round twice and give other values, for example 6 / 12 + 6 / 12 = 0
    // instead of 1.
    const int z = average + (lh + lv) / 12;
    const int eh = ((l[i] + r[i]) >> 1) + lh / 4;
    const int ev = ((u[i] + d[i]) >> 1) + lv / 4;
    const bool isFlat = dh <= flat && dv <= flat;
    const bool isBusy = dh > busy && dv > busy;
    // Equal change in both directions takes the vertical estimate. Example: c = 500, l2 = r2 =
    // 480, u2 = d2 = 500, l = r = 400, u = d = 420 gives lh = 40, lv = 0, dh = 40 and dv = 0. With
    // flat = 10 and busy = 100 the site is neither flat nor busy, and ev = 420 is stored.
    const int directional = dh >= dv ? ev : eh;
    green[i] = static_cast<int16_t>(isFlat ? average : (isBusy ? z : directional));
    flag[i] = static_cast<int16_t>(isFlat || isBusy);
  }
}

// Replaces a green value by a weighted mean, itself counted twice and its four neighbours once,
// when at least three of the four flags are set. With g = 600 and neighbours of 500 the mean is
// (1200 + 2000) / 6 = 533. The flags must be 0 or 1, since their sum is compared with 3.
ZKM37_BODY
void SmoothGreenSitesBody(const int16_t* __restrict g, const int16_t* __restrict l,
                          const int16_t* __restrict r, const int16_t* __restrict u,
                          const int16_t* __restrict d, const int16_t* __restrict fl,
                          const int16_t* __restrict fr, const int16_t* __restrict fu,
                          const int16_t* __restrict fd, int16_t* __restrict out, int n) {
  for (int i = 0; i < n; ++i) {
    const int smoothed = (2 * g[i] + l[i] + r[i] + u[i] + d[i]) / 6;
    const int v = fl[i] + fr[i] + fu[i] + fd[i] >= 3 ? smoothed : g[i];
    // The clamp applies to unsmoothed values too, because the corrections in GreenAtColour can
    // push a result below 0 or above 1023.
    out[i] = static_cast<int16_t>(Clamp(v, 0, 1023));
  }
}

// Applies the level clamp of SmoothGreenSites without its averaging.
ZKM37_BODY
void ClampLevelsBody(const int16_t* __restrict in, int16_t* __restrict out, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(Clamp(in[i], 0, 1023));
}

// Adds to g the mean difference between the colour samples and the green at the same two places: g
// + ((sa - ga) + (sb - gb)) / 2, kept as one sum so that truncation happens once. With g = 500, sa
// = 300, sb = 310, ga = 480 and gb = 490 the result is 640 / 2 = 320. Nothing is clamped here, so
// the result can be negative or exceed 1023.
ZKM37_BODY
void ColourFromPairBody(const int16_t* __restrict g, const int16_t* __restrict sa,
                        const int16_t* __restrict sb, const int16_t* __restrict ga,
                        const int16_t* __restrict gb, int16_t* __restrict out, int n) {
  for (int i = 0; i < n; ++i) {
    out[i] = static_cast<int16_t>((sa[i] + sb[i] + 2 * g[i] - ga[i] - gb[i]) / 2);
  }
}

// Forms the same estimate as ColourFromPair along both diagonals and keeps the one with less
// change. The change is the step between the two colour samples plus the second difference of
// green. With g = 500, both samples of the first diagonal 300 and both greens 480, d1 is 0 + 40
// and v1 is 320; equal scores keep v1.
ZKM37_BODY
void ColourFromDiagonalsBody(const int16_t* __restrict g, const int16_t* __restrict stl,
                             const int16_t* __restrict sbr, const int16_t* __restrict str,
                             const int16_t* __restrict sbl, const int16_t* __restrict gtl,
                             const int16_t* __restrict gbr, const int16_t* __restrict gtr,
                             const int16_t* __restrict gbl, int16_t* __restrict out, int n) {
  for (int i = 0; i < n; ++i) {
    const int g2 = 2 * g[i];
    const int d1 = Abs(stl[i] - sbr[i]) + Abs(g2 - gtl[i] - gbr[i]);
    const int d2 = Abs(str[i] - sbl[i]) + Abs(g2 - gtr[i] - gbl[i]);
    const int v1 = (stl[i] + sbr[i] + g2 - gtl[i] - gbr[i]) / 2;
    const int v2 = (str[i] + sbl[i] + g2 - gtr[i] - gbl[i]) / 2;
    out[i] = static_cast<int16_t>(d1 <= d2 ? v1 : v2);
  }
}

// Caps bright red and blue, applies the combined matrix, then sets brightness and contrast on
// luminance and rotates and scales the two colour differences. The outputs are 10-bit values, with
// the colour differences stored around 512.
ZKM37_BODY
void ToLuminanceBody(const int16_t* __restrict red, const int16_t* __restrict green,
                     const int16_t* __restrict blue, int16_t* __restrict y, int16_t* __restrict cr,
                     int16_t* __restrict cb, int n, const LumaSetup& s) {
  const int t = s.threshold;
  const int k00 = s.k[0][0], k01 = s.k[0][1], k02 = s.k[0][2];
  const int k10 = s.k[1][0], k11 = s.k[1][1], k12 = s.k[1][2];
  const int k20 = s.k[2][0], k21 = s.k[2][1], k22 = s.k[2][2];
  // The subtraction of 512 makes contrast turn about mid-level, and 512 is added back after
  // scaling. With vy = 600, brightness = 10 and contrast = 48 the sum is 98, 98 * 48 >> 5 = 147,
  // and y becomes 659.
  const int shift = s.brightness - 512, contrast = s.contrast, saturation = s.saturation;
  const int sine = s.sine, cosine = s.cosine;
  for (int i = 0; i < n; ++i) {
    const int g = green[i];
    // A red or blue value above the threshold is replaced by the larger of green and the
    // threshold, which keeps highlights from taking a strong tint. With t = 900, a red of 1000
    // becomes 950 beside a green of 950, and 900 beside a green of 800. Values at or below t pass
    // through, negative ones included.
    const int cap = g > t ? g : t;
    const int r = red[i] > t ? cap : red[i];
    const int b = blue[i] > t ? cap : blue[i];
    // Red and blue are within -1023..1023 here and green within 0..1023, and
    // no coefficient exceeds 2112 x 256 in size: 32 bits hold every sum.
    const int vy = (k00 * r + k01 * g + k02 * b) >> 17;
    const int vb = (k10 * r + k11 * g + k12 * b) >> 17;
    const int vr = (k20 * r + k21 * g + k22 * b) >> 17;
    y[i] = static_cast<int16_t>(Clamp((((vy + shift) * contrast) >> 5) + 512, 0, 1023));
    // The shift by 11 divides by 64 * 32, so a saturation of 32 and a cosine of 64 with no sine
    // leave the difference as it is. The limits are not symmetrical: after adding 512 the stored
    // range is 0..1020.
    cr[i] = static_cast<int16_t>(Clamp(((vb * sine + vr * cosine) * saturation) >> 11, -512, 508) +
                                 512);
    cb[i] = static_cast<int16_t>(Clamp(((vb * cosine - vr * sine) * saturation) >> 11, -512, 508) +
                                 512);
  }
}

// Averages four rows in place and writes the mean back to all of them. The four values are read
// before the first store, and the shift rounds down: 1, 2, 3 and 5 give 11 >> 2 = 2. The rows must
// not overlap, as __restrict promises the compiler.
ZKM37_BODY
void AverageFourBody(int16_t* __restrict a, int16_t* __restrict b, int16_t* __restrict c,
                     int16_t* __restrict d, int n) {
  for (int i = 0; i < n; ++i) {
    const int16_t mean = static_cast<int16_t>((a[i] + b[i] + c[i] + d[i]) >> 2);
    a[i] = b[i] = c[i] = d[i] = mean;
  }
}

// Adds a share of local detail to the centre at[2][2]. v weighs the two middle rows against the
// outer two, h the two middle columns against the outer two, both with weights that add up to
// zero, so an even area gives no correction. The window is four wide and therefore lies off
// centre, and at[0][0] is not used. out must not overlap the input rows, because later sites still
// read their original values.
ZKM37_BODY
void SharpenBody(const int16_t* const at[4][4], int16_t* __restrict out, int n,
                 const SharpenSetup& s) {
  // at[i][k]: row r - 2 + i, column x - 2 + k.
  const int16_t* __restrict a01 = at[0][1];
  const int16_t* __restrict a02 = at[0][2];
  const int16_t* __restrict a03 = at[0][3];
  const int16_t* __restrict a10 = at[1][0];
  const int16_t* __restrict a11 = at[1][1];
  const int16_t* __restrict a12 = at[1][2];
  const int16_t* __restrict a13 = at[1][3];
  const int16_t* __restrict a20 = at[2][0];
  const int16_t* __restrict a21 = at[2][1];
  const int16_t* __restrict a22 = at[2][2];
  const int16_t* __restrict a23 = at[2][3];
  const int16_t* __restrict a30 = at[3][0];
  const int16_t* __restrict a31 = at[3][1];
  const int16_t* __restrict a32 = at[3][2];
  const int16_t* __restrict a33 = at[3][3];
  const int threshold = s.threshold, highFrom = s.highFrom, low = s.low, step = s.high - s.low;
  for (int i = 0; i < n; ++i) {
    const int centre = a22[i];
    // With rows 0 and 3 at 500 and rows 1 and 2 at 600, the weighted sum is 8 * 600 - 8 * 500 =
    // 800, so v is 100. Columns are equal in that case, so h is 0.
    const int v = (2 * (centre + a12[i] - a02[i] - a32[i]) + a21[i] + a23[i] + a11[i] + a13[i] -
                   a01[i] - a03[i] - a31[i] - a33[i]) /
                  8;
    const int h = (2 * (centre + a21[i] - a20[i] - a23[i]) + a12[i] + a32[i] + a11[i] + a31[i] -
                   a10[i] - a30[i] - a13[i] - a33[i]) /
                  8;
    const int dd = v + h;
    const int mag = Abs(dd);
    // Written without branches so that the loop vectorises.
    const int gain = (mag > threshold) * (low + (mag >= highFrom) * step);
    // A comparison counts as 0 or 1, so gain is 0 up to and including threshold, low above it, and
    // high from highFrom on. With a centre of 600, dd = 100 and a gain of 1, the output is 600 +
    // (100 >> 2) = 625; a gain of 2 gives 650.
    out[i] = static_cast<int16_t>(Clamp(centre + ((gain * dd) >> 2), 0, 1023));
  }
}

// Moves from cur toward next by c1 and toward prev by c2, both in units of 1 / 131072. Negative
// coefficients move away from a neighbour, which is why the result can leave the level range and
// is clamped.
ZKM37_BODY
void InterpolateBody(const int16_t* __restrict prev, const int16_t* __restrict cur,
                     const int16_t* __restrict next, int16_t* __restrict out, int n, int c1,
                     int c2) {
  for (int i = 0; i < n; ++i) {
    const int c = cur[i];
    // Each product is shifted separately, so each rounds down on its own. With c1 = 16384, an
    // eighth, a step of 100 adds 12 but a step of -100 adds -13. Merging the two products before
    // the shift would change results.
    const int v = c + (((next[i] - c) * c1) >> 17) + (((prev[i] - c) * c2) >> 17);
    out[i] = static_cast<int16_t>(Clamp(v, 0, 1023));
  }
}

// Blue, green and red rows interleaved into pixels, each byte through `tone`
// when it is given.
ZKM37_BODY
void InterleaveBody(const uint8_t* __restrict blue, const uint8_t* __restrict green,
                    const uint8_t* __restrict red, int n, const uint8_t* __restrict tone,
                    uint8_t* __restrict out) {
  if (!tone) {
    for (int x = 0; x < n; ++x) {
      out[3 * x] = blue[x];
      out[3 * x + 1] = green[x];
      out[3 * x + 2] = red[x];
    }
    return;
  }
  for (int x = 0; x < n; ++x) {
    out[3 * x] = tone[blue[x]];
    out[3 * x + 1] = tone[green[x]];
    out[3 * x + 2] = tone[red[x]];
  }
}

#ifdef ZKM37_HAVE_AVX2_BUILD
// Byte shuffles that put 16 blue, green and red values into 48 bytes of
// pixels: output vector k takes channel c through masks[k][c] (-1 where
// another channel's byte goes).
struct InterleaveMasks {
  // InterleaveAvx2 reads these with aligned loads. A mask is 16 bytes long, so aligning the array
  // aligns each of its rows too.
  alignas(16) int8_t m[3][3][16];
};
constexpr InterleaveMasks MakeInterleaveMasks() {
  InterleaveMasks masks{};
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 16; ++i) {
      const int p = 16 * k + i;
      // Output byte p belongs to channel p % 3 of pixel p / 3. For k = 1 and i = 0, p is 16, so
      // the byte is green of pixel 5. A shuffle index of -1 has its top bit set and yields zero,
      // which lets the three shuffled channels be joined by OR.
      for (int c = 0; c < 3; ++c) masks.m[k][c][i] = static_cast<int8_t>(p % 3 == c ? p / 3 : -1);
    }
  }
  return masks;
}
constexpr InterleaveMasks kInterleaveMasks = MakeInterleaveMasks();

ZKM37_AVX2 void InterleaveAvx2(const uint8_t* blue, const uint8_t* green, const uint8_t* red, int n,
                               uint8_t* out) {
  __m128i mask[3][3];
  for (int k = 0; k < 3; ++k) {
    for (int c = 0; c < 3; ++c) {
      mask[k][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleaveMasks.m[k][c]));
    }
  }
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + x));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + x));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + x));
    for (int k = 0; k < 3; ++k) {
      const __m128i v = _mm_or_si128(
          _mm_or_si128(_mm_shuffle_epi8(b, mask[k][0]), _mm_shuffle_epi8(g, mask[k][1])),
          _mm_shuffle_epi8(r, mask[k][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 16 * k), v);
    }
  }
  // Fewer than 16 pixels remain here, possibly none. The plain loop finishes them, so no read
  // passes the input rows and no write passes 3 * n bytes.
  InterleaveBody(blue + x, green + x, red + x, n - x, nullptr, out + 3 * x);
}
#endif

// InterleaveBody, with byte shuffles when there is no table and AVX2 is in
// use.
void Interleave(const uint8_t* blue, const uint8_t* green, const uint8_t* red, int n,
                const uint8_t* tone, uint8_t* out) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  if (!tone && UseAvx2()) return InterleaveAvx2(blue, green, red, n, out);
#endif
  InterleaveBody(blue, green, red, n, tone, out);
}

// Converts 10-bit luminance and colour differences to bytes. The coefficients are in units of 1 /
// 1024 and the shift is 12, so the extra two bits bring 10-bit values down to 8. With y = 600, cr
// = 612 and cb = 512, red is 758000 >> 12 = 185, green is 541300 >> 12 = 132 and blue is 150.
ZKM37_BODY
void ToBytesBody(const int16_t* __restrict y, const int16_t* __restrict cr,
                 const int16_t* __restrict cb, uint8_t* __restrict blue, uint8_t* __restrict green,
                 uint8_t* __restrict red, int n) {
  for (int i = 0; i < n; ++i) {
    const int vy = 1024 * y[i], vr = cr[i] - 512, vb = cb[i] - 512;
    red[i] = static_cast<uint8_t>(Clamp((vy + 1436 * vr) >> 12, 0, 255));
    green[i] = static_cast<uint8_t>(Clamp((vy - 352 * vb - 731 * vr) >> 12, 0, 255));
    blue[i] = static_cast<uint8_t>(Clamp((vy + 1815 * vb) >> 12, 0, 255));
  }
}

ZKM37_BODY
void ToPixelsLoopBody(const int16_t* __restrict y, const int16_t* __restrict cr,
                      const int16_t* __restrict cb, int n, const uint8_t* __restrict tone,
                      uint8_t* __restrict out) {
  alignas(32) uint8_t blue[kMaxRow], green[kMaxRow], red[kMaxRow];
  ToBytesBody(y, cr, cb, blue, green, red, n);
  Interleave(blue, green, red, n, tone, out);
}

// Luminance and colour differences in 32-bit sums, each sum through
// `quotient`.
template <typename T, typename Quotient>
ZKM37_BODY void LumaChroma32Body(const int16_t* __restrict red, const int16_t* __restrict green,
                                 const int16_t* __restrict blue, T* __restrict y, T* __restrict cr,
                                 T* __restrict cb, int n, const LumaChromaCoefficients& k,
                                 Quotient quotient) {
  // Copies in locals cannot be altered by the stores into the output rows, so the compiler may
  // keep them in registers throughout the loop.
  const int y0 = k.y[0], y1 = k.y[1], y2 = k.y[2];
  const int r0 = k.cr[0], r1 = k.cr[1], r2 = k.cr[2];
  const int b0 = k.cb[0], b1 = k.cb[1], b2 = k.cb[2];
  const int brightness = k.brightness, offset = k.chromaOffset;
  for (int i = 0; i < n; ++i) {
    const int r = red[i], g = green[i], b = blue[i];
    // The quotient is taken before brightness or offset is added. Adding first could change the
    // result of a truncating quotient when the sum changes sign.
    y[i] = static_cast<T>(quotient(y0 * r + y1 * g + y2 * b) + brightness);
    cr[i] = static_cast<T>(quotient(r0 * r + r1 * g + r2 * b) + offset);
    cb[i] = static_cast<T>(quotient(b0 * r + b1 * g + b2 * b) + offset);
  }
}

ZKM37_BODY
void LumaChroma8Body(const int16_t* __restrict red, const int16_t* __restrict green,
                     const int16_t* __restrict blue, int32_t* __restrict y, int32_t* __restrict cr,
                     int32_t* __restrict cb, int n, const LumaChromaCoefficients& k) {
  // Division truncates toward zero, unlike a shift: -3000 / 2048 is -1, while -3000 >> 11 is -2.
  // DotBy2048 reproduces this by shifting the absolute value and restoring the sign.
  LumaChroma32Body(red, green, blue, y, cr, cb, n, k, [](int v) { return v / 2048; });
}

ZKM37_BODY
void LumaChroma8NarrowBody(const int16_t* __restrict red, const int16_t* __restrict green,
                           const int16_t* __restrict blue, int16_t* __restrict y,
                           int16_t* __restrict cr, int16_t* __restrict cb, int n,
                           const LumaChromaCoefficients& k) {
  // Uses the arithmetic of LumaChroma8 but stores 16 bits. Coefficients and offsets must keep the
  // results within that range, because the cast does not saturate.
  LumaChroma32Body(red, green, blue, y, cr, cb, n, k, [](int v) { return v / 2048; });
}

ZKM37_BODY
void LumaChroma17Body(const int16_t* __restrict red, const int16_t* __restrict green,
                      const int16_t* __restrict blue, int32_t* __restrict y, int32_t* __restrict cr,
                      int32_t* __restrict cb, int n, const LumaChromaCoefficients& k) {
  // The arithmetic shift rounds down, so a sum of -1 gives -1 here. The sum of the three products
  // must fit 32 bits; LumaChromaWide forms it in 64.
  LumaChroma32Body(red, green, blue, y, cr, cb, n, k, [](int v) { return v >> 17; });
}

ZKM37_BODY
void LumaChromaWideBody(const int16_t* __restrict red, const int16_t* __restrict green,
                        const int16_t* __restrict blue, int32_t* __restrict y,
                        int32_t* __restrict cr, int32_t* __restrict cb, int n,
                        const LumaChromaCoefficients& k) {
  // Three coefficients of 1000000 at level 1023 add up to 3069000000, beyond the 32-bit limit of
  // 2147483647. The shifted value is 23414, which fits again, so the narrowing comes after the
  // shift.
  const int64_t y0 = k.y[0], y1 = k.y[1], y2 = k.y[2];
  const int64_t r0 = k.cr[0], r1 = k.cr[1], r2 = k.cr[2];
  const int64_t b0 = k.cb[0], b1 = k.cb[1], b2 = k.cb[2];
  const int brightness = k.brightness, offset = k.chromaOffset;
  for (int i = 0; i < n; ++i) {
    const int64_t r = red[i], g = green[i], b = blue[i];
    y[i] = static_cast<int32_t>((y0 * r + y1 * g + y2 * b) >> 17) + brightness;
    cr[i] = static_cast<int32_t>((r0 * r + r1 * g + r2 * b) >> 17) + offset;
    cb[i] = static_cast<int32_t>((b0 * r + b1 * g + b2 * b) >> 17) + offset;
  }
}

// Sharpens a centre by its distance from the 3x3 mean, with a weight chosen by the local gradient.
// The rows must be readable from index -1 to n, since a site looks one column to either side. out
// must be separate from the three input rows.
template <typename T>
ZKM37_BODY void FilterLumaBody(const T* __restrict up, const T* __restrict mid,
                               const T* __restrict down, int16_t* __restrict out, int n,
                               const FilterSetup& f) {
  const int lowFrom = f.lowFrom, highFrom = f.highFrom, low = f.low, step = f.high - f.low;
  const int maximum = f.maximum;
  const bool towardMean = f.towardMean;
  for (int i = 0; i < n; ++i) {
    const int top = up[i - 1] + up[i] + up[i + 1];
    const int bottom = down[i - 1] + down[i] + down[i + 1];
    const int left = up[i - 1] + mid[i - 1] + down[i - 1];
    const int right = up[i + 1] + mid[i + 1] + down[i + 1];
    const int centre = mid[i];
    const int sum = top + bottom + mid[i - 1] + centre + mid[i + 1];
    const int gradient = Abs(bottom - top) + Abs(right - left);
    // The weight is 0 below lowFrom, low from there on, and high from highFrom on. A weight of 64
    // stands for the full distance from the mean, since the final shift is 6.
    const int w = (gradient >= lowFrom) * (low + (gradient >= highFrom) * step);
    const int l = 9 * centre - sum;
    // towardMean starts from the mean rather than the centre, so a site with a weight of 0 is
    // smoothed instead of kept.
    const int base = towardMean ? sum / 9 : centre;
    // With a left column of 100 and the other two of 110, sum is 960, l is 990 - 960 = 30 and the
    // gradient is 30. A weight of 64 gives 1920 / 9 = 213 and 213 >> 6 = 3, so the centre becomes
    // 113, or 106 + 3 = 109 with towardMean. The division truncates and the shift rounds down, so
    // their order matters for negative l.
    out[i] = static_cast<int16_t>(Clamp(base + (((l * w) / 9) >> 6), 0, maximum));
  }
}

// The weights are sixteenths, and a pair adding up to 16 keeps an even area unchanged. With a =
// 400, b = 500, wa = 12 and wb = 4 the result is 6800 >> 4 = 425.
ZKM37_BODY
void Blend16Body(const int16_t* __restrict a, const int16_t* __restrict b, int16_t* __restrict out,
                 int n, int wa, int wb) {
  for (int i = 0; i < n; ++i) {
    out[i] = static_cast<int16_t>(Clamp((wa * a[i] + wb * b[i]) >> 4, 0, 1023));
  }
}

// The 5/4 enlargement of one block of four values a..d into five, clamped
// to 0..255 (32-bit sums: the values are small enough).
struct Five {
  int o[5];
};
// Places three values between a..d and two near the ends. v1 and v3 weigh their neighbours 614 to
// 1434, v2 takes the midpoint, and the terms divided by 8 add a curvature correction. The
// quotients truncate one by one, so combining them into a single division would change results. A
// ramp of 100, 110, 120, 130 gives 98, 107, 115, 122, 131.
ZKM37_BODY
Five Enlarge5of4Lane(int a, int b, int c, int d) {
  const int v1 = (2 * b - c - a) / 8 + (614 * a + 1434 * b) / 2048;
  const int v2 = (b + c - d - a) / 8 + (b + c) / 2;
  const int v3 = (614 * d + 1434 * c) / 2048 + (2 * c - d - b) / 8;
  // The end values extrapolate with weights 2341 and -293, which add up to 2048, so an even block
  // stays even. They use v1 and v3 before clamping; clamped ones would shift the ends near 0 and
  // 255. In the ramp above, the first value is (234100 - 31351) / 2048 = 98.
  return {{Clamp((2341 * a - 293 * v1) / 2048, 0, 255), Clamp(v1, 0, 255), Clamp(v2, 0, 255),
           Clamp(v3, 0, 255), Clamp((2341 * d - 293 * v3) / 2048, 0, 255)}};
}

// Applies the enlargement down the columns: four input rows give five output rows, and columns do
// not influence one another. The output rows must be separate from the inputs.
ZKM37_BODY
void Enlarge5of4RowsBody(const int16_t* __restrict p0, const int16_t* __restrict p1,
                         const int16_t* __restrict p2, const int16_t* __restrict p3,
                         int16_t* __restrict o0, int16_t* __restrict o1, int16_t* __restrict o2,
                         int16_t* __restrict o3, int16_t* __restrict o4, int n) {
  for (int i = 0; i < n; ++i) {
    const Five f = Enlarge5of4Lane(p0[i], p1[i], p2[i], p3[i]);
    o0[i] = static_cast<int16_t>(f.o[0]);
    o1[i] = static_cast<int16_t>(f.o[1]);
    o2[i] = static_cast<int16_t>(f.o[2]);
    o3[i] = static_cast<int16_t>(f.o[3]);
    o4[i] = static_cast<int16_t>(f.o[4]);
  }
}

// Along a row: the values are taken apart by column modulo 4, enlarged
// block by block, and put together by output column modulo 5.
template <typename T>
ZKM37_BODY void Enlarge5of4AcrossBody(const T* __restrict in, int16_t* __restrict out, int blocks) {
  // These arrays hold kMaxRow / 4 blocks, which is the upper limit for blocks. The function reads
  // 4 * blocks values and writes 5 * blocks, so 256 blocks turn 1024 columns into 1280.
  alignas(32) int32_t p[4][kMaxRow / 4];
  for (int k = 0; k < blocks; ++k) {
    p[0][k] = in[4 * k];
    p[1][k] = in[4 * k + 1];
    p[2][k] = in[4 * k + 2];
    p[3][k] = in[4 * k + 3];
  }
  alignas(32) int16_t o[5][kMaxRow / 4];
  for (int k = 0; k < blocks; ++k) {
    const Five f = Enlarge5of4Lane(p[0][k], p[1][k], p[2][k], p[3][k]);
    for (int i = 0; i < 5; ++i) o[i][k] = static_cast<int16_t>(f.o[i]);
  }
  for (int k = 0; k < blocks; ++k) {
    for (int i = 0; i < 5; ++i) out[5 * k + i] = o[i][k];
  }
}

// The intermediate bytes of a row and their final conversion (>> 10) to
// interleaved blue, green, red, through the contrast and tone tables when
// they are given.
template <typename C>
ZKM37_BODY void FinishRow8Body(const int16_t* __restrict y, const C* __restrict cr,
                               const C* __restrict cb, int n, const FinishSetup& f,
                               uint8_t* __restrict out) {
  // The row buffers set the limit n <= kMaxRow. Keeping the intermediate bytes lets the contrast
  // lookup run as a loop of its own between two loops of plain arithmetic.
  alignas(32) int16_t yb[kMaxRow], vr[kMaxRow], vb[kMaxRow];
  const int shift = f.shift, offset = f.chromaOffset;
  for (int i = 0; i < n; ++i) {
    // The clamp to 0..255 must come before the contrast lookup, which uses the value as an index.
    // The colour differences lose their offset before the shift: with offset = 512 and shift = 2,
    // a stored 612 becomes 25.
    yb[i] = static_cast<int16_t>(Clamp(y[i] >> shift, 0, 255));
    vr[i] = static_cast<int16_t>(Clamp((static_cast<int>(cr[i]) - offset) >> shift, -128, 127));
    vb[i] = static_cast<int16_t>(Clamp((static_cast<int>(cb[i]) - offset) >> shift, -128, 127));
  }
  // Contrast changes luminance before the colour conversion, while tone is applied to the finished
  // channel bytes inside Interleave. Swapping the two would change the colours.
  if (f.contrast) {
    for (int i = 0; i < n; ++i) yb[i] = f.contrast[yb[i]];
  }
  alignas(32) uint8_t blue[kMaxRow], green[kMaxRow], red[kMaxRow];
  for (int i = 0; i < n; ++i) {
    // With yb = 150, r = 25 and b = 0, red is 189500 >> 10 = 185, green is 135325 >> 10 = 132 and
    // blue stays 150. The shift is 10 here because the inputs are already bytes.
    const int vy = 1024 * yb[i], r = vr[i], b = vb[i];
    red[i] = static_cast<uint8_t>(Clamp((vy + 1436 * r) >> 10, 0, 255));
    green[i] = static_cast<uint8_t>(Clamp((vy - 352 * b - 731 * r) >> 10, 0, 255));
    blue[i] = static_cast<uint8_t>(Clamp((vy + 1815 * b) >> 10, 0, 255));
  }
  Interleave(blue, green, red, n, f.tone, out);
}

#ifdef ZKM37_HAVE_AVX2_BUILD
// Quotients by 9, truncated toward zero, of 32-bit lanes: the high half of
// the product with ceil(2^33 / 9), shifted once more, plus 1 for negative
// values (what the compiler does for one value).
ZKM37_AVX2 inline __m256i DivideBy9(__m256i x) {
  // The 32-bit multiply handles only the even lanes, so the odd lanes are moved down for a second
  // product. Their high halves already lie in odd lanes, and the blend mask 0xAA picks them from
  // there.
  const __m256i magic = _mm256_set1_epi32(954437177);
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, magic), 32);
  const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(x, 32), magic);
  const __m256i high = _mm256_blend_epi32(even, odd, 0xAA);
  // For x = -10 the high half is -3 and shifting gives -2; subtracting the sign word of -1 gives
  // -1, the truncated quotient. For positive x the sign word is 0.
  return _mm256_sub_epi32(_mm256_srai_epi32(high, 1), _mm256_srai_epi32(x, 31));
}

// Lane arithmetic of one width, for the code shared by both widths.
struct Lanes16 {
  // Lane sums wrap at 16 bits, so this width suits rows whose nine-value sums fit. Nine values of
  // 3640 add up to 32760, just inside the limit.
  ZKM37_AVX2 static __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
  ZKM37_AVX2 static __m256i AbsDiff(__m256i a, __m256i b) {
    return _mm256_abs_epi16(_mm256_sub_epi16(a, b));
  }
};
// The wide counterpart has the same two operations, so FilterWindowAt is written once for both.
struct Lanes32 {
  ZKM37_AVX2 static __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
  ZKM37_AVX2 static __m256i AbsDiff(__m256i a, __m256i b) {
    return _mm256_abs_epi32(_mm256_sub_epi32(a, b));
  }
};

// The adaptive filter's 3x3 window at site i: its centre, the sum of all
// nine and the gradient |bottom - top| + |right - left| of its outer rows
// and columns. `load(row, at)` gives the lanes of row 0, 1 or 2 from `at`.
struct FilterWindow {
  __m256i centre, sum, gradient;
};
// Builds the top, bottom, left and right sums of FilterLumaBody for a whole vector of sites. The
// loads at i - 1 and i + 1 overlap their neighbours, so they touch one column before and one after
// the sites being filtered.
template <typename L, typename Load>
ZKM37_AVX2 inline FilterWindow FilterWindowAt(Load load, int i) {
  const __m256i ul = load(0, i - 1), uc = load(0, i), ur = load(0, i + 1);
  const __m256i ml = load(1, i - 1), mc = load(1, i), mr = load(1, i + 1);
  const __m256i dl = load(2, i - 1), dc = load(2, i), dr = load(2, i + 1);
  const __m256i top = L::Add(L::Add(ul, uc), ur);
  const __m256i bottom = L::Add(L::Add(dl, dc), dr);
  const __m256i left = L::Add(L::Add(ul, ml), dl);
  const __m256i right = L::Add(L::Add(ur, mr), dr);
  const __m256i sum = L::Add(L::Add(top, bottom), L::Add(L::Add(ml, mc), mr));
  return {mc, sum, L::Add(L::AbsDiff(bottom, top), L::AbsDiff(right, left))};
}

// The adaptive filter in 32-bit lanes; `load` widens 8 values of a row.
template <typename Load>
ZKM37_AVX2 inline void FilterLumaAvx2(Load load, int16_t* out, int n, const FilterSetup& f) {
  // AVX2 offers a signed greater-than but no greater-or-equal, so the thresholds are lowered by
  // one: gradient > lowFrom - 1 equals gradient >= lowFrom for integers.
  const __m256i lowFrom = _mm256_set1_epi32(f.lowFrom - 1);
  const __m256i highFrom = _mm256_set1_epi32(f.highFrom - 1);
  const __m256i low = _mm256_set1_epi32(f.low), step = _mm256_set1_epi32(f.high - f.low);
  const __m256i zero = _mm256_setzero_si256(), maximum = _mm256_set1_epi32(f.maximum);
  // Handles whole groups of eight and leaves a remainder undone. FilterLuma passes a rounded-down
  // length and finishes the rest itself.
  for (int i = 0; i + 8 <= n; i += 8) {
    const FilterWindow window = FilterWindowAt<Lanes32>(load, i);
    const __m256i mc = window.centre, sum = window.sum, gradient = window.gradient;
    // A comparison gives a lane of all ones or all zeros, so AND takes the place of the
    // multiplication by 0 or 1 in FilterLumaBody.
    const __m256i w = _mm256_and_si256(
        _mm256_cmpgt_epi32(gradient, lowFrom),
        _mm256_add_epi32(low, _mm256_and_si256(_mm256_cmpgt_epi32(gradient, highFrom), step)));
    const __m256i l = _mm256_sub_epi32(_mm256_mullo_epi32(mc, _mm256_set1_epi32(9)), sum);
    const __m256i base = f.towardMean ? DivideBy9(sum) : mc;
    const __m256i v =
        _mm256_add_epi32(base, _mm256_srai_epi32(DivideBy9(_mm256_mullo_epi32(l, w)), 6));
    const __m256i clamped = _mm256_min_epi32(_mm256_max_epi32(v, zero), maximum);
    // Values are within 0..maximum, so packing to 16 bits saturates nothing.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(clamped, clamped), 0x08);
    // Packing works within 128-bit halves, so the eight results sat in quadwords 0 and 2. The
    // permutation joined them in the low half, which is what is stored.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(packed));
  }
}
#endif

#ifdef ZKM37_HAVE_AVX2_BUILD
// The enlargement's interpolation in 16-bit lanes: values are 0..1023, and
// (d x c) >> 17 is the high half of the 16-bit product shifted once more.
// Phase 0 (c1 = 0, c2 = 65536) is the midpoint toward prev.
ZKM37_AVX2 void InterpolateAvx2(const int16_t* prev, const int16_t* cur, const int16_t* next,
                                int16_t* out, int n, int c1, int c2) {
  const __m256i lo = _mm256_setzero_si256(), hi = _mm256_set1_epi16(1023);
  // 65536 does not fit a signed 16-bit lane, so this phase needs its own loop. (p - c) * 65536 >>
  // 17 equals (p - c) >> 1, and with c1 = 0 the next row has no influence and is not read.
  if (c1 == 0 && c2 == 65536) {
    for (int i = 0; i + 16 <= n; i += 16) {
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i));
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i));
      const __m256i v = _mm256_add_epi16(c, _mm256_srai_epi16(_mm256_sub_epi16(p, c), 1));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                          _mm256_min_epi16(_mm256_max_epi16(v, lo), hi));
    }
    return;
  }
  const __m256i k1 = _mm256_set1_epi16(static_cast<int16_t>(c1));
  const __m256i k2 = _mm256_set1_epi16(static_cast<int16_t>(c2));
  // There is no remainder loop, so n must be a multiple of 16 or the last columns stay unwritten.
  // Interpolate checks this before it calls.
  for (int i = 0; i + 16 <= n; i += 16) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i));
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i));
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next + i));
    // A step of 100 with c1 = 16384 has the product 1638400. Its high half is 25, and shifting
    // once more gives 12, the same as the direct shift by 17. Rounding down twice equals rounding
    // down once, for negative products too.
    const __m256i t1 = _mm256_srai_epi16(_mm256_mulhi_epi16(_mm256_sub_epi16(x, c), k1), 1);
    const __m256i t2 = _mm256_srai_epi16(_mm256_mulhi_epi16(_mm256_sub_epi16(p, c), k2), 1);
    const __m256i v = _mm256_add_epi16(_mm256_add_epi16(c, t1), t2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_min_epi16(_mm256_max_epi16(v, lo), hi));
  }
}
#endif

}  // namespace

#ifdef ZKM37_HAVE_AVX2_BUILD
// Defines the kernel `Name`, which runs its body built for AVX2 or for the
// baseline processor.
#define ZKM37_KERNEL_ENTRY(Name, Params, Args) \
  namespace {                                  \
  ZKM37_AVX2 void Name##Avx2 Params {          \
    Name##Body Args;                           \
  }                                            \
  void Name##Baseline Params {                 \
    Name##Body Args;                           \
  }                                            \
  }                                            \
  void Name Params {                           \
    if (UseAvx2()) {                           \
      Name##Avx2 Args;                         \
    } else {                                   \
      Name##Baseline Args;                     \
    }                                          \
  }
#else
// Without the AVX2 build an entry is just its body, and no second version exists to choose from.
// Both forms of the macro take the same three arguments, so the kernel definitions below need no
// conditions of their own.
#define ZKM37_KERNEL_ENTRY(Name, Params, Args) \
  void Name Params {                           \
    Name##Body Args;                           \
  }
#endif

namespace {
// The gain quotient (a - low) / (limit - threshold) is 0 or 1 for the
// pipelines' constants, so the gain is low below one level and high from it
// on; gains of at most 4 keep the AVX2 build's products in 16 bits.
constexpr bool SharpenSetupHolds(const reference::Sharpening& c) {
  return c.limit - c.low < 2 * (c.limit - c.threshold) && c.low <= 4 && c.high <= 4;
}
static_assert(SharpenSetupHolds(reference::kSharpening1280));
static_assert(SharpenSetupHolds(reference::kSharpening1024));
}  // namespace

SharpenSetup MakeSharpenSetup(const reference::Sharpening& s) {
  return {s.threshold, s.low + (s.limit - s.threshold), s.low, s.high};
}

// Collects what ToLuminance needs for a whole picture, so that the matrix is combined and the hue
// looked up once instead of per row. threshold takes the highlight level.
LumaSetup MakeLumaSetup(const ColourParams& p) {
  LumaSetup s{};
  const reference::Coefficients3 k = reference::CombineWithMatrix(p.matrix);
  for (size_t row = 0; row < 3; ++row) {
    for (size_t j = 0; j < 3; ++j) s.k[row][j] = k[row][j];
  }
  s.threshold = p.highlight;
  s.brightness = p.brightness;
  s.contrast = p.contrast;
  s.saturation = p.saturation;
  // hue indexes both tables with no check here. ReadLongHeaderParams reduces the angle modulo
  // kHueSteps, and parameters from elsewhere must keep the same range.
  s.sine = HueSineTable()[static_cast<size_t>(p.hue)];
  s.cosine = HueCosineTable()[static_cast<size_t>(p.hue)];
  return s;
}

const char* KernelsInUse() {
  return UseAvx512() ? "AVX-512" : UseAvx2() ? "AVX2" : "baseline";
}

#ifdef ZKM37_HAVE_AVX2_BUILD
namespace {

// Unaligned loads are needed because the kernels also read rows shifted by a column or two, which
// cannot share the alignment of the row itself.
ZKM37_AVX2 inline __m256i Load16(const int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

ZKM37_AVX512_BEGIN
// The AVX-512 builds of the 640S kernels: the AVX2 ones' arithmetic on 32
// lanes, choices made with masks, the word dot products fused with their
// sums, byte permutations for the level tables and the pixels.
ZKM37_AVX512 inline __m512i Load32(const int16_t* p) {
  return _mm512_loadu_si512(p);
}
ZKM37_AVX512 inline void Store32(int16_t* p, __m512i v) {
  _mm512_storeu_si512(p, v);
}
// x with the signs of s (0 where s is 0 is not needed: x is 0 there).
ZKM37_AVX512 inline __m512i SignOf(__m512i x, __m512i s) {
  return _mm512_mask_sub_epi16(x, _mm512_movepi16_mask(s), _mm512_setzero_si512(), x);
}
ZKM37_AVX512 inline __m512i Half32(__m512i x) {
  return _mm512_srai_epi16(_mm512_add_epi16(x, _mm512_srli_epi16(x, 15)), 1);
}
ZKM37_AVX512 inline __m512i PairSum32(__m512i g2, __m512i sa, __m512i sb, __m512i ga, __m512i gb) {
  return _mm512_sub_epi16(_mm512_add_epi16(_mm512_add_epi16(sa, sb), g2), _mm512_add_epi16(ga, gb));
}
ZKM37_AVX512_END

// GreenAtColourBody in 16-bit lanes, for n a multiple of 16: the levels are
// 0..1023, so every difference and sum stays within 4092 in size. The
// quotient by 12 is the high half of |x| x ceil(65536 / 12) with x's sign
// (exact up to 4095), the quarters are shifts after adding 3 to negative
// values.
template <bool kFlags>
ZKM37_AVX2 void GreenAtColourAvx2(const int16_t* c, const int16_t* l, const int16_t* r,
                                  const int16_t* u, const int16_t* d, const int16_t* l2,
                                  const int16_t* r2, const int16_t* u2, const int16_t* d2,
                                  int16_t* green, int16_t* flag, int n, int flat, int busy) {
  const __m256i flatV = _mm256_set1_epi16(static_cast<int16_t>(flat));
  const __m256i busyV = _mm256_set1_epi16(static_cast<int16_t>(busy));
  const __m256i twelfth = _mm256_set1_epi16(5462), three = _mm256_set1_epi16(3);
  const __m256i one = _mm256_set1_epi16(1);
  auto quarter = [&](__m256i x) ZKM37_AVX2 {
    return _mm256_srai_epi16(_mm256_add_epi16(x, _mm256_and_si256(_mm256_srai_epi16(x, 15), three)),
                             2);
  };
  for (int i = 0; i < n; i += 16) {
    const __m256i vc = Load16(c + i), vl = Load16(l + i), vr = Load16(r + i);
    const __m256i vu = Load16(u + i), vd = Load16(d + i);
    const __m256i c2 = _mm256_add_epi16(vc, vc);
    const __m256i lh = _mm256_sub_epi16(_mm256_sub_epi16(c2, Load16(l2 + i)), Load16(r2 + i));
    const __m256i lv = _mm256_sub_epi16(_mm256_sub_epi16(c2, Load16(u2 + i)), Load16(d2 + i));
    const __m256i ah = _mm256_abs_epi16(_mm256_sub_epi16(vl, vr));
    const __m256i av = _mm256_abs_epi16(_mm256_sub_epi16(vu, vd));
    const __m256i dh = _mm256_add_epi16(_mm256_abs_epi16(lh), _mm256_add_epi16(ah, ah));
    const __m256i dv = _mm256_add_epi16(_mm256_abs_epi16(lv), _mm256_add_epi16(av, av));
    const __m256i sumH = _mm256_add_epi16(vl, vr), sumV = _mm256_add_epi16(vu, vd);
    const __m256i average = _mm256_srai_epi16(_mm256_add_epi16(sumH, sumV), 2);
    const __m256i both = _mm256_add_epi16(lh, lv);
    const __m256i z = _mm256_add_epi16(
        average, _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(both), twelfth), both));
    const __m256i eh = _mm256_add_epi16(_mm256_srai_epi16(sumH, 1), quarter(lh));
    const __m256i ev = _mm256_add_epi16(_mm256_srai_epi16(sumV, 1), quarter(lv));
    const __m256i notFlat =
        _mm256_or_si256(_mm256_cmpgt_epi16(dh, flatV), _mm256_cmpgt_epi16(dv, flatV));
    const __m256i busyMask =
        _mm256_and_si256(_mm256_cmpgt_epi16(dh, busyV), _mm256_cmpgt_epi16(dv, busyV));
    const __m256i directional = _mm256_blendv_epi8(ev, eh, _mm256_cmpgt_epi16(dv, dh));
    const __m256i notFlatValue = _mm256_blendv_epi8(directional, z, busyMask);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(green + i),
                        _mm256_blendv_epi8(average, notFlatValue, notFlat));
    if constexpr (!kFlags) continue;
    const __m256i flagged =
        _mm256_or_si256(_mm256_andnot_si256(notFlat, one), _mm256_and_si256(busyMask, one));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(flag + i), flagged);
  }
}

ZKM37_AVX512_BEGIN
template <bool kFlags>
ZKM37_AVX512 void GreenAtColourAvx512(const int16_t* c, const int16_t* l, const int16_t* r,
                                      const int16_t* u, const int16_t* d, const int16_t* l2,
                                      const int16_t* r2, const int16_t* u2, const int16_t* d2,
                                      int16_t* green, int16_t* flag, int n, int flat, int busy) {
  const __m512i flatV = _mm512_set1_epi16(static_cast<int16_t>(flat));
  const __m512i busyV = _mm512_set1_epi16(static_cast<int16_t>(busy));
  const __m512i twelfth = _mm512_set1_epi16(5462), three = _mm512_set1_epi16(3);
  auto quarter = [&](__m512i x) ZKM37_AVX512 {
    return _mm512_srai_epi16(_mm512_add_epi16(x, _mm512_and_si512(_mm512_srai_epi16(x, 15), three)),
                             2);
  };
  for (int i = 0; i < n; i += 32) {
    const __m512i vc = Load32(c + i), vl = Load32(l + i), vr = Load32(r + i);
    const __m512i vu = Load32(u + i), vd = Load32(d + i);
    const __m512i c2 = _mm512_add_epi16(vc, vc);
    const __m512i lh = _mm512_sub_epi16(_mm512_sub_epi16(c2, Load32(l2 + i)), Load32(r2 + i));
    const __m512i lv = _mm512_sub_epi16(_mm512_sub_epi16(c2, Load32(u2 + i)), Load32(d2 + i));
    const __m512i ah = _mm512_abs_epi16(_mm512_sub_epi16(vl, vr));
    const __m512i av = _mm512_abs_epi16(_mm512_sub_epi16(vu, vd));
    const __m512i dh = _mm512_add_epi16(_mm512_abs_epi16(lh), _mm512_add_epi16(ah, ah));
    const __m512i dv = _mm512_add_epi16(_mm512_abs_epi16(lv), _mm512_add_epi16(av, av));
    const __m512i sumH = _mm512_add_epi16(vl, vr), sumV = _mm512_add_epi16(vu, vd);
    const __m512i average = _mm512_srai_epi16(_mm512_add_epi16(sumH, sumV), 2);
    const __m512i both = _mm512_add_epi16(lh, lv);
    const __m512i z = _mm512_add_epi16(
        average, SignOf(_mm512_mulhi_epu16(_mm512_abs_epi16(both), twelfth), both));
    const __m512i eh = _mm512_add_epi16(_mm512_srai_epi16(sumH, 1), quarter(lh));
    const __m512i ev = _mm512_add_epi16(_mm512_srai_epi16(sumV, 1), quarter(lv));
    const __mmask32 notFlat =
        _mm512_cmpgt_epi16_mask(dh, flatV) | _mm512_cmpgt_epi16_mask(dv, flatV);
    const __mmask32 isBusy =
        _mm512_cmpgt_epi16_mask(dh, busyV) & _mm512_cmpgt_epi16_mask(dv, busyV);
    const __m512i directional = _mm512_mask_blend_epi16(_mm512_cmpgt_epi16_mask(dv, dh), ev, eh);
    const __m512i notFlatValue = _mm512_mask_blend_epi16(isBusy, directional, z);
    Store32(green + i, _mm512_mask_blend_epi16(notFlat, average, notFlatValue));
    if constexpr (kFlags) {
      Store32(flag + i, _mm512_maskz_set1_epi16(static_cast<__mmask32>(~notFlat | isBusy), 1));
    }
  }
}
ZKM37_AVX512_END

}  // namespace
#endif

void GreenAtColour(const int16_t* c, const int16_t* l, const int16_t* r, const int16_t* u,
                   const int16_t* d, const int16_t* l2, const int16_t* r2, const int16_t* u2,
                   const int16_t* d2, int16_t* green, int16_t* flag, int n, int flat, int busy) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  if (UseAvx512() && n % 32 == 0) {
    return flag ? GreenAtColourAvx512<true>(c, l, r, u, d, l2, r2, u2, d2, green, flag, n, flat,
                                            busy)
                : GreenAtColourAvx512<false>(c, l, r, u, d, l2, r2, u2, d2, green, flag, n, flat,
                                             busy);
  }
  if (UseAvx2() && n % 16 == 0) {
    return flag ? GreenAtColourAvx2<true>(c, l, r, u, d, l2, r2, u2, d2, green, flag, n, flat, busy)
                : GreenAtColourAvx2<false>(c, l, r, u, d, l2, r2, u2, d2, green, flag, n, flat,
                                           busy);
  }
#endif
  if (flag) return GreenAtColourBody(c, l, r, u, d, l2, r2, u2, d2, green, flag, n, flat, busy);
  alignas(32) int16_t unused[kMaxRow];
  for (int i = 0; i < n; i += kMaxRow) {
    GreenAtColourBody(c + i, l + i, r + i, u + i, d + i, l2 + i, r2 + i, u2 + i, d2 + i, green + i,
                      unused, std::min(kMaxRow, n - i), flat, busy);
  }
}
#ifdef ZKM37_HAVE_AVX2_BUILD
namespace {
// SmoothGreenSitesBody in 16-bit lanes, for n a multiple of 16: the green
// site is 0..1023 and its neighbours' estimates -512..1535, so the sum stays
// within -2048..8186. The quotient by 6 is the high half of |x| x
// ceil(65536 / 6) with x's sign (exact up to 32,767 / 4).
ZKM37_AVX2 void SmoothGreenSitesAvx2(const int16_t* g, const int16_t* l, const int16_t* r,
                                     const int16_t* u, const int16_t* d, const int16_t* fl,
                                     const int16_t* fr, const int16_t* fu, const int16_t* fd,
                                     int16_t* out, int n) {
  const __m256i sixth = _mm256_set1_epi16(10923), two = _mm256_set1_epi16(2);
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(1023);
  for (int i = 0; i < n; i += 16) {
    const __m256i vg = Load16(g + i);
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_add_epi16(vg, vg), _mm256_add_epi16(Load16(l + i), Load16(r + i))),
        _mm256_add_epi16(Load16(u + i), Load16(d + i)));
    const __m256i smoothed =
        _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(sum), sixth), sum);
    const __m256i flags = _mm256_add_epi16(_mm256_add_epi16(Load16(fl + i), Load16(fr + i)),
                                           _mm256_add_epi16(Load16(fu + i), Load16(fd + i)));
    const __m256i v = _mm256_blendv_epi8(vg, smoothed, _mm256_cmpgt_epi16(flags, two));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_min_epi16(_mm256_max_epi16(v, zero), top));
  }
}
}  // namespace
#endif

void SmoothGreenSites(const int16_t* g, const int16_t* l, const int16_t* r, const int16_t* u,
                      const int16_t* d, const int16_t* fl, const int16_t* fr, const int16_t* fu,
                      const int16_t* fd, int16_t* out, int n) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  if (UseAvx2() && n % 16 == 0) return SmoothGreenSitesAvx2(g, l, r, u, d, fl, fr, fu, fd, out, n);
#endif
  SmoothGreenSitesBody(g, l, r, u, d, fl, fr, fu, fd, out, n);
}
ZKM37_KERNEL_ENTRY(ClampLevels, (const int16_t* in, int16_t* out, int n), (in, out, n))
#ifdef ZKM37_HAVE_AVX2_BUILD
namespace {

// Halves truncated toward zero: add the sign bit, then shift.
ZKM37_AVX2 inline __m256i Half16(__m256i x) {
  // The logical shift by 15 gives 1 for negative lanes and 0 for others. For -5 the sum is -4 and
  // half of it is -2, as with -5 / 2; shifting -5 directly would give -3.
  return _mm256_srai_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(x, 15)), 1);
}

// The colour from a pair in 16-bit lanes: Sa + Sb + 2g - Ga - Gb and its
// half, for the value ranges in the header.
ZKM37_AVX2 inline __m256i PairSum16(__m256i g2, __m256i sa, __m256i sb, __m256i ga, __m256i gb) {
  // g2 arrives already doubled, so ColourFromDiagonalsAvx2 can reuse it for both diagonals and for
  // its green differences.
  return _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(sa, sb), g2), _mm256_add_epi16(ga, gb));
}

// ColourFromPair at 16 sites from twice their green, the pair's samples
// read from a and b and its greens from ga and gb.
ZKM37_AVX2 inline __m256i FromPair16(__m256i g2, const int16_t* a, const int16_t* b,
                                     const int16_t* ga, const int16_t* gb) {
  return Half16(PairSum16(g2, Load16(a), Load16(b), Load16(ga), Load16(gb)));
}

// ColourFromDiagonals at 16 sites from twice their green and the runs
// stl, sbr, str, sbl, gtl, gbr, gtr, gbl (in that order in `at`), read at i.
ZKM37_AVX2 inline __m256i Diagonals16(__m256i g2, const int16_t* const (&at)[8], int i) {
  const __m256i s1a = Load16(at[0] + i), s1b = Load16(at[1] + i);
  const __m256i s2a = Load16(at[2] + i), s2b = Load16(at[3] + i);
  const __m256i g1a = Load16(at[4] + i), g1b = Load16(at[5] + i);
  const __m256i g2a = Load16(at[6] + i), g2b = Load16(at[7] + i);
  const __m256i d1 =
      _mm256_add_epi16(_mm256_abs_epi16(_mm256_sub_epi16(s1a, s1b)),
                       _mm256_abs_epi16(_mm256_sub_epi16(g2, _mm256_add_epi16(g1a, g1b))));
  const __m256i d2 =
      _mm256_add_epi16(_mm256_abs_epi16(_mm256_sub_epi16(s2a, s2b)),
                       _mm256_abs_epi16(_mm256_sub_epi16(g2, _mm256_add_epi16(g2a, g2b))));
  const __m256i v1 = Half16(PairSum16(g2, s1a, s1b, g1a, g1b));
  const __m256i v2 = Half16(PairSum16(g2, s2a, s2b, g2a, g2b));
  return _mm256_blendv_epi8(v1, v2, _mm256_cmpgt_epi16(d1, d2));
}

ZKM37_AVX2 void ColourFromPairAvx2(const int16_t* g, const int16_t* sa, const int16_t* sb,
                                   const int16_t* ga, const int16_t* gb, int16_t* out, int n) {
  for (int i = 0; i < n; i += 16) {
    const __m256i vg = Load16(g + i);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        FromPair16(_mm256_add_epi16(vg, vg), sa + i, sb + i, ga + i, gb + i));
  }
}

ZKM37_AVX2 void ColourFromDiagonalsAvx2(const int16_t* g, const int16_t* stl, const int16_t* sbr,
                                        const int16_t* str, const int16_t* sbl, const int16_t* gtl,
                                        const int16_t* gbr, const int16_t* gtr, const int16_t* gbl,
                                        int16_t* out, int n) {
  const int16_t* const at[8] = {stl, sbr, str, sbl, gtl, gbr, gtr, gbl};
  for (int i = 0; i < n; i += 16) {
    const __m256i vg = Load16(g + i);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        Diagonals16(_mm256_add_epi16(vg, vg), at, i));
  }
}

}  // namespace
#endif

void ColourFromPair(const int16_t* g, const int16_t* sa, const int16_t* sb, const int16_t* ga,
                    const int16_t* gb, int16_t* out, int n) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  // The vector version halves in 16-bit lanes and needs sums that fit them; with samples and
  // greens of 0..1023 the largest sum is 4092.
  if (UseAvx2() && n % 16 == 0) return ColourFromPairAvx2(g, sa, sb, ga, gb, out, n);
#endif
  ColourFromPairBody(g, sa, sb, ga, gb, out, n);
}

void ColourFromDiagonals(const int16_t* g, const int16_t* stl, const int16_t* sbr,
                         const int16_t* str, const int16_t* sbl, const int16_t* gtl,
                         const int16_t* gbr, const int16_t* gtr, const int16_t* gbl, int16_t* out,
                         int n) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  if (UseAvx2() && n % 16 == 0) {
    return ColourFromDiagonalsAvx2(g, stl, sbr, str, sbl, gtl, gbr, gtr, gbl, out, n);
  }
#endif
  ColourFromDiagonalsBody(g, stl, sbr, str, sbl, gtl, gbr, gtr, gbl, out, n);
}
ZKM37_KERNEL_ENTRY(ToLuminance,
                   (const int16_t* red, const int16_t* green, const int16_t* blue, int16_t* y,
                    int16_t* cr, int16_t* cb, int n, const LumaSetup& s),
                   (red, green, blue, y, cr, cb, n, s))
ZKM37_KERNEL_ENTRY(AverageFour, (int16_t * a, int16_t* b, int16_t* c, int16_t* d, int n),
                   (a, b, c, d, n))
#ifdef ZKM37_HAVE_AVX2_BUILD
namespace {
// SharpenBody in 16-bit lanes, for n a multiple of 16: luminance is
// 0..1023, so each high-pass sum stays within 8184 in size, their sum after
// the eighths within 2046, and its product with a gain of at most 4 within
// 8184. The eighths truncate toward zero: 7 is added to negative sums before
// the shift.
ZKM37_AVX2 void SharpenAvx2(const int16_t* const at[4][4], int16_t* out, int n,
                            const SharpenSetup& s) {
  const __m256i seven = _mm256_set1_epi16(7);
  const __m256i threshold = _mm256_set1_epi16(static_cast<int16_t>(s.threshold));
  const __m256i belowHigh = _mm256_set1_epi16(static_cast<int16_t>(s.highFrom - 1));
  const __m256i low = _mm256_set1_epi16(static_cast<int16_t>(s.low));
  const __m256i step = _mm256_set1_epi16(static_cast<int16_t>(s.high - s.low));
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(1023);
  auto eighth = [&](__m256i x) ZKM37_AVX2 {
    return _mm256_srai_epi16(_mm256_add_epi16(x, _mm256_and_si256(_mm256_srai_epi16(x, 15), seven)),
                             3);
  };
  for (int i = 0; i < n; i += 16) {
    auto a = [&](int row, int col) ZKM37_AVX2 { return Load16(at[row][col] + i); };
    const __m256i centre = a(2, 2);
    const __m256i corners =
        _mm256_sub_epi16(_mm256_add_epi16(a(1, 1), a(1, 3)), _mm256_add_epi16(a(3, 1), a(3, 3)));
    const __m256i cornersH =
        _mm256_sub_epi16(_mm256_add_epi16(a(1, 1), a(3, 1)), _mm256_add_epi16(a(1, 3), a(3, 3)));
    // The vertical pass: 2 (c + a12 - a02 - a32) + a21 + a23 + a11 + a13 - a01 - a03 - a31 - a33.
    const __m256i twiceV =
        _mm256_sub_epi16(_mm256_add_epi16(centre, a(1, 2)), _mm256_add_epi16(a(0, 2), a(3, 2)));
    const __m256i v = eighth(_mm256_add_epi16(
        _mm256_add_epi16(_mm256_add_epi16(twiceV, twiceV), corners),
        _mm256_sub_epi16(_mm256_add_epi16(a(2, 1), a(2, 3)), _mm256_add_epi16(a(0, 1), a(0, 3)))));
    // The horizontal pass: 2 (c + a21 - a20 - a23) + a12 + a32 + a11 + a31 - a10 - a30 - a13 - a33.
    const __m256i twiceH =
        _mm256_sub_epi16(_mm256_add_epi16(centre, a(2, 1)), _mm256_add_epi16(a(2, 0), a(2, 3)));
    const __m256i h = eighth(_mm256_add_epi16(
        _mm256_add_epi16(_mm256_add_epi16(twiceH, twiceH), cornersH),
        _mm256_sub_epi16(_mm256_add_epi16(a(1, 2), a(3, 2)), _mm256_add_epi16(a(1, 0), a(3, 0)))));
    const __m256i dd = _mm256_add_epi16(v, h);
    const __m256i mag = _mm256_abs_epi16(dd);
    const __m256i on = _mm256_cmpgt_epi16(mag, threshold);
    const __m256i high = _mm256_and_si256(_mm256_cmpgt_epi16(mag, belowHigh), step);
    const __m256i gain = _mm256_and_si256(on, _mm256_add_epi16(low, high));
    const __m256i moved = _mm256_srai_epi16(_mm256_mullo_epi16(gain, dd), 2);
    const __m256i value =
        _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(centre, moved), zero), top);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), value);
  }
}
}  // namespace
#endif

void Sharpen(const int16_t* const at[4][4], int16_t* out, int n, const SharpenSetup& s) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  if (UseAvx2() && n % 16 == 0) return SharpenAvx2(at, out, n, s);
#endif
  SharpenBody(at, out, n, s);
}
#ifdef ZKM37_HAVE_AVX2_BUILD
namespace {
// The pair (a, b) in every 32-bit lane, a in the low half.
ZKM37_AVX2 inline __m256i Pair16(int a, int b) {
  return _mm256_set1_epi32((b * 65536) + (a & 0xFFFF));
}

// ToBytesBody with multiply-adds, for n a multiple of 32. The offsets of 512
// are folded into constants (1436 (cr - 512) = 1436 cr - 735,232), so the
// sums of the (y, cr) and (y, cb) pairs hold any 16-bit values in 32 bits;
// packing to 16 bits and then to unsigned bytes saturates, which is the
// clamp to 0..255.
ZKM37_AVX2 void ToBytesAvx2(const int16_t* y, const int16_t* cr, const int16_t* cb, uint8_t* blue,
                            uint8_t* green, uint8_t* red, int n) {
  const __m256i kRed = Pair16(1024, 1436), kBlue = Pair16(1024, 1815);
  const __m256i kGreenB = Pair16(1024, -352), kGreenR = Pair16(0, -731);
  const __m256i offRed = _mm256_set1_epi32(-1436 * 512), offBlue = _mm256_set1_epi32(-1815 * 512);
  const __m256i offGreen = _mm256_set1_epi32((352 + 731) * 512);
  // 16 sites of one channel as 16-bit values.
  auto sixteen = [&](int i, __m256i k1, __m256i k2, __m256i offset, bool withCr,
                     bool withCb) ZKM37_AVX2 {
    const __m256i vy = Load16(y + i), vr = Load16(cr + i), vb = Load16(cb + i);
    __m256i half[2];
    for (int part = 0; part < 2; ++part) {
      const __m256i ycr = part ? _mm256_unpackhi_epi16(vy, vr) : _mm256_unpacklo_epi16(vy, vr);
      const __m256i ycb = part ? _mm256_unpackhi_epi16(vy, vb) : _mm256_unpacklo_epi16(vy, vb);
      __m256i sum = offset;
      if (withCb) sum = _mm256_add_epi32(sum, _mm256_madd_epi16(ycb, k1));
      if (withCr) sum = _mm256_add_epi32(sum, _mm256_madd_epi16(ycr, withCb ? k2 : k1));
      half[part] = _mm256_srai_epi32(sum, 12);
    }
    return _mm256_packs_epi32(half[0], half[1]);
  };
  auto store = [&](uint8_t* out, __m256i a, __m256i b) ZKM37_AVX2 {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  };
  for (int i = 0; i < n; i += 32) {
    store(red + i, sixteen(i, kRed, kRed, offRed, true, false),
          sixteen(i + 16, kRed, kRed, offRed, true, false));
    store(green + i, sixteen(i, kGreenB, kGreenR, offGreen, true, true),
          sixteen(i + 16, kGreenB, kGreenR, offGreen, true, true));
    store(blue + i, sixteen(i, kBlue, kBlue, offBlue, false, true),
          sixteen(i + 16, kBlue, kBlue, offBlue, false, true));
  }
}
}  // namespace
#endif

void ToBytes(const int16_t* y, const int16_t* cr, const int16_t* cb, uint8_t* blue, uint8_t* green,
             uint8_t* red, int n) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  if (UseAvx2() && n % 32 == 0) return ToBytesAvx2(y, cr, cb, blue, green, red, n);
#endif
  ToBytesBody(y, cr, cb, blue, green, red, n);
}

ZKM37_KERNEL_ENTRY(LumaChroma8,
                   (const int16_t* red, const int16_t* green, const int16_t* blue, int32_t* y,
                    int32_t* cr, int32_t* cb, int n, const LumaChromaCoefficients& k),
                   (red, green, blue, y, cr, cb, n, k))
ZKM37_KERNEL_ENTRY(LumaChroma17,
                   (const int16_t* red, const int16_t* green, const int16_t* blue, int32_t* y,
                    int32_t* cr, int32_t* cb, int n, const LumaChromaCoefficients& k),
                   (red, green, blue, y, cr, cb, n, k))
ZKM37_KERNEL_ENTRY(LumaChromaWide,
                   (const int16_t* red, const int16_t* green, const int16_t* blue, int32_t* y,
                    int32_t* cr, int32_t* cb, int n, const LumaChromaCoefficients& k),
                   (red, green, blue, y, cr, cb, n, k))

#ifdef ZKM37_HAVE_AVX2_BUILD
namespace {

// One row of coefficients as multiply-add pairs: (k0, k1) for the pairs
// (r, g), (k2, 0) for the pairs (b, 0), and what is added after the quotient.
struct DotRow {
  __m256i k01, k2, added;
};
// Multiply-add reads a 32-bit lane as two signed 16-bit factors, so coefficients must fit 16 bits.
// The mask keeps a negative k[0] from borrowing from its neighbour: k[0] = -2 and k[1] = 3 give
// 0x0003FFFE, whose halves are again -2 and 3.
ZKM37_AVX2 inline DotRow MakeDotRow(const int (&k)[3], int added) {
  return {_mm256_set1_epi32((k[1] * 65536) + (k[0] & 0xFFFF)), _mm256_set1_epi32(k[2] & 0xFFFF),
          _mm256_set1_epi16(static_cast<int16_t>(added))};
}

// trunc((k0 r + k1 g + k2 b) / 2048) + added for 16 sites, from the pairs
// of their low and high halves: 32-bit sums by multiply-add, |sum| >> 11
// packed to 16 bits and given the sum's sign (packing the sums saturates
// them but keeps their signs).
template <bool kAdded>
ZKM37_AVX2 inline __m256i DotBy2048(__m256i rgLow, __m256i rgHigh, __m256i bLow, __m256i bHigh,
                                    const DotRow& k) {
  const __m256i low =
      _mm256_add_epi32(_mm256_madd_epi16(rgLow, k.k01), _mm256_madd_epi16(bLow, k.k2));
  const __m256i high =
      _mm256_add_epi32(_mm256_madd_epi16(rgHigh, k.k01), _mm256_madd_epi16(bHigh, k.k2));
  // Shifting the absolute value rounds toward zero, which is what the division by 2048 in
  // LumaChroma8NarrowBody does. For a sum of -3000 the size is 1 and the sign step makes it -1.
  const __m256i size = _mm256_packs_epi32(_mm256_srli_epi32(_mm256_abs_epi32(low), 11),
                                          _mm256_srli_epi32(_mm256_abs_epi32(high), 11));
  const __m256i q = _mm256_sign_epi16(size, _mm256_packs_epi32(low, high));
  // kAdded is a template argument, so the choice is made at compile time and costs nothing per
  // vector.
  return kAdded ? _mm256_add_epi16(q, k.added) : q;
}

template <bool kAdded>
ZKM37_AVX2 void LumaChroma8NarrowAvx2(const int16_t* red, const int16_t* green, const int16_t* blue,
                                      int16_t* y, int16_t* cr, int16_t* cb, int n,
                                      const LumaChromaCoefficients& k) {
  const __m256i zero = _mm256_setzero_si256();
  const DotRow ky = MakeDotRow(k.y, k.brightness), kr = MakeDotRow(k.cr, k.chromaOffset),
               kb = MakeDotRow(k.cb, k.chromaOffset);
  for (int i = 0; i < n; i += 16) {
    const __m256i r = Load16(red + i), g = Load16(green + i), b = Load16(blue + i);
    // Unpacking splits the sites within each 128-bit half, and the packing in DotBy2048 works
    // within the same halves. The two cancel out, so the sites return to their order without a
    // permutation.
    const __m256i rgLow = _mm256_unpacklo_epi16(r, g), rgHigh = _mm256_unpackhi_epi16(r, g);
    const __m256i bLow = _mm256_unpacklo_epi16(b, zero), bHigh = _mm256_unpackhi_epi16(b, zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + i),
                        DotBy2048<kAdded>(rgLow, rgHigh, bLow, bHigh, ky));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr + i),
                        DotBy2048<kAdded>(rgLow, rgHigh, bLow, bHigh, kr));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb + i),
                        DotBy2048<kAdded>(rgLow, rgHigh, bLow, bHigh, kb));
  }
}

}  // namespace
#endif

void LumaChroma8Narrow(const int16_t* red, const int16_t* green, const int16_t* blue, int16_t* y,
                       int16_t* cr, int16_t* cb, int n, const LumaChromaCoefficients& k) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  if (UseAvx2() && n % 16 == 0) {
    // Nothing is added in the 640S pipeline.
    return k.brightness == 0 && k.chromaOffset == 0
               ? LumaChroma8NarrowAvx2<false>(red, green, blue, y, cr, cb, n, k)
               : LumaChroma8NarrowAvx2<true>(red, green, blue, y, cr, cb, n, k);
  }
#endif
  LumaChroma8NarrowBody(red, green, blue, y, cr, cb, n, k);
}
#ifdef ZKM37_HAVE_AVX2_BUILD
namespace {

// Sixteen colour differences (C - offset) >> shift, saturated to 16 bits.
ZKM37_AVX2 inline __m256i ChromaSixteen(const int32_t* c, int offset, __m128i shift) {
  const __m256i o = _mm256_set1_epi32(offset);
  const __m256i a = _mm256_sra_epi32(
      _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)), o), shift);
  const __m256i b = _mm256_sra_epi32(
      _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 8)), o), shift);
  // Packing leaves the quadwords in the order a low, b low, a high, b high. The permutation 0xD8
  // swaps the middle two and so restores the order of the sites.
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
}
// The same from 16-bit values, for C - offset within 16 bits.
ZKM37_AVX2 inline __m256i ChromaSixteen(const int16_t* c, int offset, __m128i shift) {
  return _mm256_sra_epi16(_mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)),
                                           _mm256_set1_epi16(static_cast<int16_t>(offset))),
                          shift);
}

// The bytes of 16 lanes (0..255) in the low half.
ZKM37_AVX2 inline __m128i Bytes(__m256i v) {
  // Unsigned packing also acts as the final clamp: a lane of 260 becomes 255 and one of -5 becomes
  // 0. FinishRow8Avx2 relies on this when it adds a colour share to luminance without clamping.
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
}

// The colour differences' shares of 16 pixels' red, green and blue,
// (k C) >> 10, from clamped differences r and b: for one difference the high
// half of (C << 6) x k, green's two products summed in 32 bits first.
struct Shares16 {
  __m256i red, green, blue;
};
ZKM37_AVX2 inline Shares16 SharesOf(__m256i r, __m256i b) {
  // The low factor, -352, meets the blue difference and the high one, -731, the red difference,
  // matching the order of unpacking below. The mask keeps the negative low factor from disturbing
  // the high one.
  const __m256i kGreen = _mm256_set1_epi32((-731 * 65536) + (-352 & 0xFFFF));
  const __m256i gLow =
      _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(b, r), kGreen), 10);
  const __m256i gHigh =
      _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(b, r), kGreen), 10);
  // For r = 25, 25 << 6 is 1600, 1600 * 1436 = 2297600, and the high half is 35, the same as 35900
  // >> 10. The inputs must already be clamped to -128..127, so that the shift by 6 stays within 16
  // bits.
  return {_mm256_mulhi_epi16(_mm256_slli_epi16(r, 6), _mm256_set1_epi16(1436)),
          _mm256_packs_epi32(gLow, gHigh),
          _mm256_mulhi_epi16(_mm256_slli_epi16(b, 6), _mm256_set1_epi16(1815))};
}

// FinishRow8Body in 16-bit lanes, for n a multiple of 16. The colour
// conversion (1024 Y + k C) >> 10 is Y + (k C >> 10) since 1024 Y has no
// bits below the shift; k C >> 10 for one difference is the high half of
// (C << 6) x k, and green's two products are summed in 32 bits first.
template <typename C>
ZKM37_AVX2 void FinishRow8Avx2(const int16_t* y, const C* cr, const C* cb, int n,
                               const FinishSetup& f, uint8_t* out) {
  // The alignment matches the aligned stores and loads below. n must not exceed kMaxRow, which
  // FinishRow8Of checks before it calls.
  alignas(32) int16_t yb[kMaxRow], vr[kMaxRow], vb[kMaxRow];
  const __m128i shift = _mm_cvtsi32_si128(f.shift);
  const int offset = f.chromaOffset;
  const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi16(255);
  const __m256i low = _mm256_set1_epi16(-128), high = _mm256_set1_epi16(127);
  for (int i = 0; i < n; i += 16) {
    const __m256i vy =
        _mm256_sra_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i)), shift);
    _mm256_store_si256(reinterpret_cast<__m256i*>(yb + i),
                       _mm256_min_epi16(_mm256_max_epi16(vy, zero), full));
    _mm256_store_si256(
        reinterpret_cast<__m256i*>(vr + i),
        _mm256_min_epi16(_mm256_max_epi16(ChromaSixteen(cr + i, offset, shift), low), high));
    _mm256_store_si256(
        reinterpret_cast<__m256i*>(vb + i),
        _mm256_min_epi16(_mm256_max_epi16(ChromaSixteen(cb + i, offset, shift), low), high));
  }
  // The table lookup runs value by value, which is why the row is finished in two passes with the
  // luminance kept in yb between them. FinishRow8FusedAvx2 can skip the buffers because it has no
  // such lookup.
  if (f.contrast) {
    for (int i = 0; i < n; ++i) yb[i] = f.contrast[yb[i]];
  }
  alignas(32) uint8_t blue[kMaxRow], green[kMaxRow], red[kMaxRow];
  for (int i = 0; i < n; i += 16) {
    const __m256i vy = _mm256_load_si256(reinterpret_cast<const __m256i*>(yb + i));
    const Shares16 shares = SharesOf(_mm256_load_si256(reinterpret_cast<const __m256i*>(vr + i)),
                                     _mm256_load_si256(reinterpret_cast<const __m256i*>(vb + i)));
    _mm_store_si128(reinterpret_cast<__m128i*>(red + i), Bytes(_mm256_add_epi16(vy, shares.red)));
    _mm_store_si128(reinterpret_cast<__m128i*>(green + i),
                    Bytes(_mm256_add_epi16(vy, shares.green)));
    _mm_store_si128(reinterpret_cast<__m128i*>(blue + i), Bytes(_mm256_add_epi16(vy, shares.blue)));
  }
  Interleave(blue, green, red, n, f.tone, out);
}

// Thirty-two pixels from their blue, green and red bytes (in pixel order)
// into 96 bytes: each group of four widened to blue, green, red, 0, the
// zeros squeezed out by a shuffle, and the 12 bytes of each group stored
// with a 16-byte store that the next group's store overwrites past its 12.
// `last` writes the final group's 12 bytes alone, so nothing past the 96
// bytes is touched.
ZKM37_AVX2 inline void StorePixels32(__m256i b, __m256i g, __m256i r, uint8_t* out, bool last) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i bgLow = _mm256_unpacklo_epi8(b, g), bgHigh = _mm256_unpackhi_epi8(b, g);
  const __m256i rLow = _mm256_unpacklo_epi8(r, zero), rHigh = _mm256_unpackhi_epi8(r, zero);
  // Lane 0 holds pixels 0-15 (four per vector), lane 1 pixels 16-31.
  const __m256i quads[4] = {
      _mm256_shuffle_epi8(_mm256_unpacklo_epi16(bgLow, rLow), squeeze),
      _mm256_shuffle_epi8(_mm256_unpackhi_epi16(bgLow, rLow), squeeze),
      _mm256_shuffle_epi8(_mm256_unpacklo_epi16(bgHigh, rHigh), squeeze),
      _mm256_shuffle_epi8(_mm256_unpackhi_epi16(bgHigh, rHigh), squeeze),
  };
  // The stores must run toward higher addresses. A store covers 16 bytes but carries 12 of pixels,
  // and the four zero bytes behind them are replaced by the store that follows.
  for (int k = 0; k < 4; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12 * k), _mm256_castsi256_si128(quads[k]));
  }
  // The upper halves continue at byte 48 with pixels 16 to 27. The final four pixels are left for
  // the separate step below.
  for (int k = 0; k < 3; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48 + 12 * k),
                     _mm256_extracti128_si256(quads[k], 1));
  }
  const __m128i final = _mm256_extracti128_si256(quads[3], 1);
  if (last) {
    // Eight bytes at 84 and four at 92 end exactly at 96. A full 16-byte store would reach byte
    // 100, past the end of the row.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 84), final);
    const int tail = _mm_extract_epi32(final, 2);
    std::memcpy(out + 92, &tail, 4);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 84), final);
  }
}

// Thirty-two 16-bit lanes as bytes in order. Saturating to bytes is the
// clamp to 0..255; the packing interleaves the two halves by 8, which the
// permutation undoes.
ZKM37_AVX2 inline __m256i PackBytes(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

// The shares of 16 sites' colour differences, clamp((C - offset) >> shift,
// -128, 127) first.
template <typename C>
ZKM37_AVX2 inline Shares16 SharesAt(const C* cr, const C* cb, int offset, __m128i shift) {
  const __m256i low = _mm256_set1_epi16(-128), high = _mm256_set1_epi16(127);
  return SharesOf(_mm256_min_epi16(_mm256_max_epi16(ChromaSixteen(cr, offset, shift), low), high),
                  _mm256_min_epi16(_mm256_max_epi16(ChromaSixteen(cb, offset, shift), low), high));
}

// The luminance bytes clamp(Y >> shift, 0, 255) of 16 sites.
ZKM37_AVX2 inline __m256i LumaAt(const int16_t* y, __m128i shift) {
  return _mm256_min_epi16(
      _mm256_max_epi16(_mm256_sra_epi16(Load16(y), shift), _mm256_setzero_si256()),
      _mm256_set1_epi16(255));
}

// Thirty-two pixels from their luminance bytes and shares (two groups of
// 16 each).
ZKM37_AVX2 inline void StoreFinished32(const __m256i (&luma)[2], const Shares16 (&shares)[2],
                                       uint8_t* out, bool last) {
  // The pointer to member selects which share is added, so the three channels use one piece of
  // code. The sums may lie outside 0..255 until PackBytes saturates them.
  auto channel = [&](__m256i Shares16::*share) ZKM37_AVX2 {
    return PackBytes(_mm256_add_epi16(luma[0], shares[0].*share),
                     _mm256_add_epi16(luma[1], shares[1].*share));
  };
  StorePixels32(channel(&Shares16::blue), channel(&Shares16::green), channel(&Shares16::red), out,
                last);
}

// FinishRow8Avx2 in one pass for rows without contrast and tone tables, for
// n a multiple of 32.
template <typename C>
ZKM37_AVX2 void FinishRow8FusedAvx2(const int16_t* y, const C* cr, const C* cb, int n,
                                    const FinishSetup& f, uint8_t* out) {
  const __m128i shift = _mm_cvtsi32_si128(f.shift);
  for (int i = 0; i < n; i += 32) {
    const __m256i luma[2] = {LumaAt(y + i, shift), LumaAt(y + i + 16, shift)};
    const Shares16 shares[2] = {SharesAt(cr + i, cb + i, f.chromaOffset, shift),
                                SharesAt(cr + i + 16, cb + i + 16, f.chromaOffset, shift)};
    // The final group is recognised by i + 32 == n, which holds only when n is a multiple of 32.
    // Earlier groups may spill four bytes, because the next group writes over them.
    StoreFinished32(luma, shares, out + 3 * i, i + 32 == n);
  }
}

}  // namespace
#endif

template <typename C>
void FinishRow8Of(const int16_t* y, const C* cr, const C* cb, int n, const FinishSetup& f,
                  uint8_t* out) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  // This route works straight from input to output and has no row buffers, so it needs no test
  // against kMaxRow. Contrast or tone tables rule it out, since their lookups need the
  // intermediate bytes.
  if (UseAvx2() && !f.contrast && !f.tone && n % 32 == 0) {
    return FinishRow8FusedAvx2(y, cr, cb, n, f, out);
  }
  // Reached by rows with a table, or with a length that is a multiple of 16 but not of 32. The
  // buffers in FinishRow8Avx2 hold kMaxRow values, hence the extra test.
  if (UseAvx2() && n % 16 == 0 && n <= kMaxRow) return FinishRow8Avx2(y, cr, cb, n, f, out);
#endif
  FinishRow8Body(y, cr, cb, n, f, out);
}

// The two overloads differ in the width of the colour differences; ChromaSixteen is overloaded in
// the same way, so the shared template serves both.
void FinishRow8(const int16_t* y, const int32_t* cr, const int32_t* cb, int n, const FinishSetup& f,
                uint8_t* out) {
  FinishRow8Of(y, cr, cb, n, f, out);
}
void FinishRow8(const int16_t* y, const int16_t* cr, const int16_t* cb, int n, const FinishSetup& f,
                uint8_t* out) {
  FinishRow8Of(y, cr, cb, n, f, out);
}

// A helper of ToPixels, kept to this file.
namespace {
ZKM37_KERNEL_ENTRY(ToPixelsLoop,
                   (const int16_t* y, const int16_t* cr, const int16_t* cb, int n,
                    const uint8_t* tone, uint8_t* out),
                   (y, cr, cb, n, tone, out))
}  // namespace

void ToPixels(const int16_t* y, const int16_t* cr, const int16_t* cb, int n, const uint8_t* tone,
              uint8_t* out) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  if (UseAvx2() && n % 32 == 0 && n <= kMaxRow) {
    alignas(32) uint8_t blue[kMaxRow], green[kMaxRow], red[kMaxRow];
    ToBytesAvx2(y, cr, cb, blue, green, red, n);
    return Interleave(blue, green, red, n, tone, out);
  }
#endif
  ToPixelsLoop(y, cr, cb, n, tone, out);
}

#ifdef ZKM37_HAVE_AVX2_BUILD
namespace {
ZKM37_AVX2 void FilterLuma32Avx2(const int32_t* up, const int32_t* mid, const int32_t* down,
                                 int16_t* out, int n, const FilterSetup& f) {
  const int32_t* rows[3] = {up, mid, down};
  FilterLumaAvx2(
      [&](int r, int at)
          ZKM37_AVX2 { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r] + at)); },
      out, n, f);
}
ZKM37_AVX2 void FilterLuma16Avx2(const int16_t* up, const int16_t* mid, const int16_t* down,
                                 int16_t* out, int n, const FilterSetup& f) {
  const int16_t* rows[3] = {up, mid, down};
  FilterLumaAvx2(
      [&](int r, int at) ZKM37_AVX2 {
        return _mm256_cvtepi16_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + at)));
      },
      out, n, f);
}
}  // namespace
#endif

namespace {

// The AVX2 build takes whole groups of 8 sites; the rest (none for the
// pipelines' widths) goes through the plain loop.
template <typename T, typename Avx2>
void FilterLuma(const T* up, const T* mid, const T* down, int16_t* out, int n, const FilterSetup& f,
                [[maybe_unused]] Avx2 avx2) {
  int done = 0;
#ifdef ZKM37_HAVE_AVX2_BUILD
  if (UseAvx2()) {
    // Rounds down to a multiple of 8: for n = 1283 the vector version does 1280 sites and the
    // plain loop the last 3.
    done = n & ~7;
    avx2(up, mid, down, out, done, f);
  }
#endif
  // The moved pointers still reach one column back, so up[-1] of this call is up[done - 1] of the
  // row. With n == done the loop does not run.
  FilterLumaBody(up + done, mid + done, down + done, out + done, n - done, f);
}

}  // namespace

void FilterLuma32(const int32_t* up, const int32_t* mid, const int32_t* down, int16_t* out, int n,
                  const FilterSetup& f) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  FilterLuma(up, mid, down, out, n, f, FilterLuma32Avx2);
#else
  FilterLuma(up, mid, down, out, n, f, nullptr);
#endif
}

#ifdef ZKM37_HAVE_AVX2_BUILD
namespace {

// Quotients by 9 of 16-bit lanes, x / 9 truncated toward zero for |x| up to
// 32767 and floor(x / 9) for x from -32759: the high half of
// |x| x ceil(65536 / 9) (exact up to 32767) with x's sign, the floor taking
// |x| + 8 for negative x.
ZKM37_AVX2 inline __m256i TruncBy9(__m256i x) {
  // 7282 is 65536 / 9 rounded up. For 30, 30 * 7282 = 218460 and the high half is 3; the sign is
  // put back afterwards.
  return _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(x), _mm256_set1_epi16(7282)), x);
}
// Adding 8 to the size of a negative value turns truncation into rounding away from zero. For -10
// the size becomes 18, 18 * 7282 = 131076 has the high half 2, and the result is -2.
ZKM37_AVX2 inline __m256i FloorBy9(__m256i x) {
  const __m256i up = _mm256_and_si256(_mm256_srai_epi16(x, 15), _mm256_set1_epi16(8));
  return _mm256_sign_epi16(
      _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_abs_epi16(x), up), _mm256_set1_epi16(7282)), x);
}

// The adaptive filter in 16-bit lanes for gains of 64 and 128: with
// w = 64 s, ((l x w) / 9) >> 6 is floor(s l / 9) (the quotient's lost
// fraction never reaches a 64th), so no product needs 32 bits while the
// values stay within the bound in the header.
struct NarrowFilter {
  ZKM37_AVX2 explicit NarrowFilter(const FilterSetup& f)
      : lowFrom(_mm256_set1_epi16(static_cast<int16_t>(f.lowFrom - 1))),
        highFrom(_mm256_set1_epi16(static_cast<int16_t>(f.highFrom - 1))),
        maximum(_mm256_set1_epi16(static_cast<int16_t>(f.maximum))),
        towardMean(f.towardMean) {}
  // The filtered values of sites i..i + 15 of rows[1].
  ZKM37_AVX2 __m256i At(const int16_t* const (&rows)[3], int i) const {
    auto load = [&](int r, int at) ZKM37_AVX2 { return Load16(rows[r] + at); };
    const FilterWindow window = FilterWindowAt<Lanes16>(load, i);
    const __m256i mc = window.centre, sum = window.sum, gradient = window.gradient;
    const __m256i l = _mm256_sub_epi16(_mm256_add_epi16(_mm256_slli_epi16(mc, 3), mc), sum);
    // s l: l for the low gain, twice l for the high one.
    const __m256i scaled =
        _mm256_add_epi16(_mm256_and_si256(_mm256_cmpgt_epi16(gradient, lowFrom), l),
                         _mm256_and_si256(_mm256_cmpgt_epi16(gradient, highFrom), l));
    const __m256i base = towardMean ? TruncBy9(sum) : mc;
    const __m256i v = _mm256_add_epi16(base, FloorBy9(scaled));
    return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), maximum);
  }
  __m256i lowFrom, highFrom, maximum;
  bool towardMean;
};

ZKM37_AVX2 void FilterLumaNarrowAvx2(const int16_t* up, const int16_t* mid, const int16_t* down,
                                     int16_t* out, int n, const FilterSetup& f) {
  const NarrowFilter filter(f);
  const int16_t* const rows[3] = {up, mid, down};
  for (int i = 0; i < n; i += 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), filter.At(rows, i));
  }
}

}  // namespace
#endif

void FilterLumaNarrow(const int16_t* up, const int16_t* mid, const int16_t* down, int16_t* out,
                      int n, const FilterSetup& f) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  if (UseAvx2() && n % 16 == 0 && f.low == 64 && f.high == 128) {
    return FilterLumaNarrowAvx2(up, mid, down, out, n, f);
  }
#endif
  FilterLuma16(up, mid, down, out, n, f);
}

#ifdef ZKM37_HAVE_AVX2_BUILD
namespace {

// Red, green and blue of 16 sites of a run of kind K from m on.
struct Colours16 {
  __m256i red, green, blue;
};
template <SiteKind K>
ZKM37_AVX2 inline Colours16 ColoursAt(const SiteRun& s, int m) {
  const __m256i g = Load16(s.green + m);
  const __m256i g2 = _mm256_add_epi16(g, g);
  const auto& n = s.n;
  if constexpr (K == kRed) return {Load16(s.sample + m), g, Diagonals16(g2, n, m)};
  if constexpr (K == kBlue) return {Diagonals16(g2, n, m), g, Load16(s.sample + m)};
  const __m256i along = FromPair16(g2, n[0] + m, n[1] + m, n[2] + m, n[3] + m);
  const __m256i across = FromPair16(g2, n[4] + m, n[5] + m, n[6] + m, n[7] + m);
  if constexpr (K == kGreenRed) return {along, g, across};
  return {across, g, along};
}

// Where in PairedShares the 16 values of columns x + (0..7, 16..23) lie, x a
// multiple of 32; those of x + (8..15, 24..31) follow 32 values later.
inline size_t PairedBlock(int x) {
  return static_cast<size_t>((x & ~63) + ((x >> 1) & 16));
}

// 16 columns' pairs' values, each for both columns of its pair, into
// PairedShares (the 32 columns from x).
ZKM37_AVX2 inline void StorePaired(__m256i v, int16_t* shares, int x) {
  int16_t* at = shares + PairedBlock(x);
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_unpacklo_epi16(v, v));
  _mm256_store_si256(reinterpret_cast<__m256i*>(at + 32), _mm256_unpackhi_epi16(v, v));
}

// Luminance and colour differences of 16 sites.
struct LumaChroma16 {
  __m256i y, cr, cb;
};
template <bool kAdded>
ZKM37_AVX2 inline LumaChroma16 LumaChromaOf(const Colours16& c, const DotRow (&k)[3]) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i rgLow = _mm256_unpacklo_epi16(c.red, c.green);
  const __m256i rgHigh = _mm256_unpackhi_epi16(c.red, c.green);
  const __m256i bLow = _mm256_unpacklo_epi16(c.blue, zero);
  const __m256i bHigh = _mm256_unpackhi_epi16(c.blue, zero);
  return {DotBy2048<kAdded>(rgLow, rgHigh, bLow, bHigh, k[0]),
          DotBy2048<kAdded>(rgLow, rgHigh, bLow, bHigh, k[1]),
          DotBy2048<kAdded>(rgLow, rgHigh, bLow, bHigh, k[2])};
}

// A row's luminance from its even and odd columns' (16 each), in order.
ZKM37_AVX2 inline void StoreMerged(__m256i even, __m256i odd, int16_t* out) {
  const __m256i lo = _mm256_unpacklo_epi16(even, odd), hi = _mm256_unpackhi_epi16(even, odd);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16),
                      _mm256_permute2x128_si256(lo, hi, 0x31));
}

// The kernel for the mosaic phase kPhase (the site kinds known to the
// compiler, so every run's colours are worked out without a choice).
template <int kPhase, bool kAdded>
ZKM37_AVX2 void ColourPairSharesAvx2(const SiteRun (&runs)[2][2], int n,
                                     const LumaChromaCoefficients& k, int16_t* y0, int16_t* y1,
                                     PairedShares* shares) {
  const __m256i low = _mm256_set1_epi16(-128), high = _mm256_set1_epi16(127);
  const DotRow rows[3] = {MakeDotRow(k.y, k.brightness), MakeDotRow(k.cr, k.chromaOffset),
                          MakeDotRow(k.cb, k.chromaOffset)};
  for (int m = 0; m < n; m += 16) {
    __m256i crSum, cbSum;
    {
      const LumaChroma16 a =
          LumaChromaOf<kAdded>(ColoursAt<KindAt(kPhase, 0, 0)>(runs[0][0], m), rows);
      const LumaChroma16 b =
          LumaChromaOf<kAdded>(ColoursAt<KindAt(kPhase, 0, 1)>(runs[0][1], m), rows);
      StoreMerged(a.y, b.y, y0 + 2 * m);
      crSum = _mm256_add_epi16(a.cr, b.cr);
      cbSum = _mm256_add_epi16(a.cb, b.cb);
    }
    {
      const LumaChroma16 c =
          LumaChromaOf<kAdded>(ColoursAt<KindAt(kPhase, 1, 0)>(runs[1][0], m), rows);
      const LumaChroma16 d =
          LumaChromaOf<kAdded>(ColoursAt<KindAt(kPhase, 1, 1)>(runs[1][1], m), rows);
      StoreMerged(c.y, d.y, y1 + 2 * m);
      crSum = _mm256_add_epi16(crSum, _mm256_add_epi16(c.cr, d.cr));
      cbSum = _mm256_add_epi16(cbSum, _mm256_add_epi16(c.cb, d.cb));
    }
    // The sums of four stay within 16 bits (see LumaChroma8Narrow's callers).
    auto mean = [&](__m256i sum) ZKM37_AVX2 {
      return _mm256_min_epi16(_mm256_max_epi16(_mm256_srai_epi16(sum, 2), low), high);
    };
    const Shares16 s = SharesOf(mean(crSum), mean(cbSum));
    StorePaired(s.red, shares->red, 2 * m);
    StorePaired(s.green, shares->green, 2 * m);
    StorePaired(s.blue, shares->blue, 2 * m);
  }
}

template <int kPhase>
ZKM37_AVX2 void ColourPairSharesOfPhase(const SiteRun (&runs)[2][2], int n,
                                        const LumaChromaCoefficients& k, int16_t* y0, int16_t* y1,
                                        PairedShares* shares) {
  if (k.brightness == 0 && k.chromaOffset == 0) {
    ColourPairSharesAvx2<kPhase, false>(runs, n, k, y0, y1, shares);
  } else {
    ColourPairSharesAvx2<kPhase, true>(runs, n, k, y0, y1, shares);
  }
}

ZKM37_AVX2 void FilterAndFinishAvx2(const int16_t* up, const int16_t* mid, const int16_t* down,
                                    const PairedShares& s, int n, const FilterSetup& f,
                                    uint8_t* out) {
  const NarrowFilter filter(f);
  const int16_t* const rows[3] = {up, mid, down};
  for (int i = 0; i < n; i += 32) {
    const __m256i first = filter.At(rows, i), second = filter.At(rows, i + 16);
    // Columns 0..7 and 16..23, then 8..15 and 24..31, as the shares lie.
    const __m256i a = _mm256_permute2x128_si256(first, second, 0x20);
    const __m256i b = _mm256_permute2x128_si256(first, second, 0x31);
    auto channel = [&](const int16_t* share) ZKM37_AVX2 {
      const int16_t* at = share + PairedBlock(i);
      return _mm256_packus_epi16(_mm256_add_epi16(a, Load16(at)),
                                 _mm256_add_epi16(b, Load16(at + 32)));
    };
    StorePixels32(channel(s.blue), channel(s.green), channel(s.red), out + 3 * i, i + 32 == n);
  }
}

ZKM37_AVX512_BEGIN
ZKM37_AVX512 inline __m512i FromPair32(__m512i g2, const int16_t* a, const int16_t* b,
                                       const int16_t* ga, const int16_t* gb) {
  return Half32(PairSum32(g2, Load32(a), Load32(b), Load32(ga), Load32(gb)));
}

ZKM37_AVX512 inline __m512i Diagonals32(__m512i g2, const int16_t* const (&at)[8], int i) {
  const __m512i s1a = Load32(at[0] + i), s1b = Load32(at[1] + i);
  const __m512i s2a = Load32(at[2] + i), s2b = Load32(at[3] + i);
  const __m512i g1a = Load32(at[4] + i), g1b = Load32(at[5] + i);
  const __m512i g2a = Load32(at[6] + i), g2b = Load32(at[7] + i);
  const __m512i d1 =
      _mm512_add_epi16(_mm512_abs_epi16(_mm512_sub_epi16(s1a, s1b)),
                       _mm512_abs_epi16(_mm512_sub_epi16(g2, _mm512_add_epi16(g1a, g1b))));
  const __m512i d2 =
      _mm512_add_epi16(_mm512_abs_epi16(_mm512_sub_epi16(s2a, s2b)),
                       _mm512_abs_epi16(_mm512_sub_epi16(g2, _mm512_add_epi16(g2a, g2b))));
  const __m512i v1 = Half32(PairSum32(g2, s1a, s1b, g1a, g1b));
  const __m512i v2 = Half32(PairSum32(g2, s2a, s2b, g2a, g2b));
  return _mm512_mask_blend_epi16(_mm512_cmpgt_epi16_mask(d1, d2), v1, v2);
}

struct Colours32 {
  __m512i red, green, blue;
};
template <SiteKind K>
ZKM37_AVX512 inline Colours32 ColoursAt32(const SiteRun& s, int m) {
  const __m512i g = Load32(s.green + m);
  const __m512i g2 = _mm512_add_epi16(g, g);
  const auto& n = s.n;
  if constexpr (K == kRed) return {Load32(s.sample + m), g, Diagonals32(g2, n, m)};
  if constexpr (K == kBlue) return {Diagonals32(g2, n, m), g, Load32(s.sample + m)};
  const __m512i along = FromPair32(g2, n[0] + m, n[1] + m, n[2] + m, n[3] + m);
  const __m512i across = FromPair32(g2, n[4] + m, n[5] + m, n[6] + m, n[7] + m);
  if constexpr (K == kGreenRed) return {along, g, across};
  return {across, g, along};
}

struct DotRow32 {
  __m512i k01, k2, added;
};
ZKM37_AVX512 inline DotRow32 MakeDotRow32(const int (&k)[3], int added) {
  return {_mm512_set1_epi32((k[1] * 65536) + (k[0] & 0xFFFF)), _mm512_set1_epi32(k[2] & 0xFFFF),
          _mm512_set1_epi16(static_cast<int16_t>(added))};
}
// DotBy2048 on 32 sites, the pairs' products summed into the blues'.
template <bool kAdded>
ZKM37_AVX512 inline __m512i DotBy2048x32(__m512i rgLow, __m512i rgHigh, __m512i bLow, __m512i bHigh,
                                         const DotRow32& k) {
  const __m512i low = _mm512_dpwssd_epi32(_mm512_madd_epi16(bLow, k.k2), rgLow, k.k01);
  const __m512i high = _mm512_dpwssd_epi32(_mm512_madd_epi16(bHigh, k.k2), rgHigh, k.k01);
  const __m512i size = _mm512_packs_epi32(_mm512_srli_epi32(_mm512_abs_epi32(low), 11),
                                          _mm512_srli_epi32(_mm512_abs_epi32(high), 11));
  const __m512i q = SignOf(size, _mm512_packs_epi32(low, high));
  return kAdded ? _mm512_add_epi16(q, k.added) : q;
}

struct LumaChroma32 {
  __m512i y, cr, cb;
};
template <bool kAdded>
ZKM37_AVX512 inline LumaChroma32 LumaChromaOf32(const Colours32& c, const DotRow32 (&k)[3]) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i rgLow = _mm512_unpacklo_epi16(c.red, c.green);
  const __m512i rgHigh = _mm512_unpackhi_epi16(c.red, c.green);
  const __m512i bLow = _mm512_unpacklo_epi16(c.blue, zero);
  const __m512i bHigh = _mm512_unpackhi_epi16(c.blue, zero);
  return {DotBy2048x32<kAdded>(rgLow, rgHigh, bLow, bHigh, k[0]),
          DotBy2048x32<kAdded>(rgLow, rgHigh, bLow, bHigh, k[1]),
          DotBy2048x32<kAdded>(rgLow, rgHigh, bLow, bHigh, k[2])};
}

// 64 columns of a row from their even and odd columns' values.
ZKM37_AVX512 inline void StoreMerged32(__m512i even, __m512i odd, int16_t* out) {
  const __m512i lo = _mm512_unpacklo_epi16(even, odd), hi = _mm512_unpackhi_epi16(even, odd);
  Store32(out, _mm512_permutex2var_epi64(lo, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), hi));
  Store32(out + 32,
          _mm512_permutex2var_epi64(lo, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), hi));
}

template <int kPhase, bool kAdded>
ZKM37_AVX512 void ColourPairSharesAvx512(const SiteRun (&runs)[2][2], int n,
                                         const LumaChromaCoefficients& k, int16_t* y0, int16_t* y1,
                                         PairedShares* shares) {
  const __m512i low = _mm512_set1_epi16(-128), high = _mm512_set1_epi16(127);
  const DotRow32 rows[3] = {MakeDotRow32(k.y, k.brightness), MakeDotRow32(k.cr, k.chromaOffset),
                            MakeDotRow32(k.cb, k.chromaOffset)};
  const __m512i kGreen = _mm512_set1_epi32((-731 * 65536) + (-352 & 0xFFFF));
  for (int m = 0; m < n; m += 32) {
    __m512i crSum, cbSum;
    {
      const LumaChroma32 a =
          LumaChromaOf32<kAdded>(ColoursAt32<KindAt(kPhase, 0, 0)>(runs[0][0], m), rows);
      const LumaChroma32 b =
          LumaChromaOf32<kAdded>(ColoursAt32<KindAt(kPhase, 0, 1)>(runs[0][1], m), rows);
      StoreMerged32(a.y, b.y, y0 + 2 * m);
      crSum = _mm512_add_epi16(a.cr, b.cr);
      cbSum = _mm512_add_epi16(a.cb, b.cb);
    }
    {
      const LumaChroma32 c =
          LumaChromaOf32<kAdded>(ColoursAt32<KindAt(kPhase, 1, 0)>(runs[1][0], m), rows);
      const LumaChroma32 d =
          LumaChromaOf32<kAdded>(ColoursAt32<KindAt(kPhase, 1, 1)>(runs[1][1], m), rows);
      StoreMerged32(c.y, d.y, y1 + 2 * m);
      crSum = _mm512_add_epi16(crSum, _mm512_add_epi16(c.cr, d.cr));
      cbSum = _mm512_add_epi16(cbSum, _mm512_add_epi16(c.cb, d.cb));
    }
    auto mean = [&](__m512i sum) ZKM37_AVX512 {
      return _mm512_min_epi16(_mm512_max_epi16(_mm512_srai_epi16(sum, 2), low), high);
    };
    const __m512i cr = mean(crSum), cb = mean(cbSum);
    // SharesOf on 32 lanes.
    const __m512i gLow =
        _mm512_srai_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(cb, cr), kGreen), 10);
    const __m512i gHigh =
        _mm512_srai_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(cb, cr), kGreen), 10);
    const __m512i values[3] = {
        _mm512_mulhi_epi16(_mm512_slli_epi16(cr, 6), _mm512_set1_epi16(1436)),
        _mm512_packs_epi32(gLow, gHigh),
        _mm512_mulhi_epi16(_mm512_slli_epi16(cb, 6), _mm512_set1_epi16(1815))};
    int16_t* const out[3] = {shares->red, shares->green, shares->blue};
    // 32 pairs make one block of 64 columns, as the shares lie.
    for (int p = 0; p < 3; ++p) {
      Store32(out[p] + 2 * m, _mm512_unpacklo_epi16(values[p], values[p]));
      Store32(out[p] + 2 * m + 32, _mm512_unpackhi_epi16(values[p], values[p]));
    }
  }
}

template <int kPhase>
ZKM37_AVX512 void ColourPairSharesOfPhase512(const SiteRun (&runs)[2][2], int n,
                                             const LumaChromaCoefficients& k, int16_t* y0,
                                             int16_t* y1, PairedShares* shares) {
  if (k.brightness == 0 && k.chromaOffset == 0) {
    ColourPairSharesAvx512<kPhase, false>(runs, n, k, y0, y1, shares);
  } else {
    ColourPairSharesAvx512<kPhase, true>(runs, n, k, y0, y1, shares);
  }
}

// The byte permutations that interleave 64 pixels' blue, green and red into
// 192 bytes: output vector j takes its bytes from blue and green by
// kPixelsBg[j] and those from red (the mask's bits) by kPixelsR[j].
struct PixelPermutes {
  alignas(64) uint8_t bg[3][64], r[3][64];
  uint64_t redBytes[3];
};
constexpr PixelPermutes MakePixelPermutes() {
  PixelPermutes p{};
  for (int j = 0; j < 3; ++j) {
    p.redBytes[j] = 0;
    for (int u = 0; u < 64; ++u) {
      const int t = 64 * j + u, pixel = t / 3, channel = t % 3;
      p.bg[j][u] = static_cast<uint8_t>(channel == 1 ? 64 + pixel : pixel);
      p.r[j][u] = static_cast<uint8_t>(pixel);
      if (channel == 2) p.redBytes[j] |= uint64_t{1} << u;
    }
  }
  return p;
}
constexpr PixelPermutes kPixelPermutes = MakePixelPermutes();

ZKM37_AVX512 void FilterAndFinishAvx512(const int16_t* up, const int16_t* mid, const int16_t* down,
                                        const PairedShares& s, int n, const FilterSetup& f,
                                        uint8_t* out) {
  const __m512i lowFrom = _mm512_set1_epi16(static_cast<int16_t>(f.lowFrom - 1));
  const __m512i highFrom = _mm512_set1_epi16(static_cast<int16_t>(f.highFrom - 1));
  const __m512i maximum = _mm512_set1_epi16(static_cast<int16_t>(f.maximum));
  const __m512i ninth = _mm512_set1_epi16(7282), eight = _mm512_set1_epi16(8);
  const __m512i zero = _mm512_setzero_si512();
  const bool towardMean = f.towardMean;
  auto filtered = [&](int i) ZKM37_AVX512 {
    const __m512i ul = Load32(up + i - 1), uc = Load32(up + i), ur = Load32(up + i + 1);
    const __m512i ml = Load32(mid + i - 1), mc = Load32(mid + i), mr = Load32(mid + i + 1);
    const __m512i dl = Load32(down + i - 1), dc = Load32(down + i), dr = Load32(down + i + 1);
    const __m512i top = _mm512_add_epi16(_mm512_add_epi16(ul, uc), ur);
    const __m512i bottom = _mm512_add_epi16(_mm512_add_epi16(dl, dc), dr);
    const __m512i left = _mm512_add_epi16(_mm512_add_epi16(ul, ml), dl);
    const __m512i right = _mm512_add_epi16(_mm512_add_epi16(ur, mr), dr);
    const __m512i sum = _mm512_add_epi16(_mm512_add_epi16(top, bottom),
                                         _mm512_add_epi16(_mm512_add_epi16(ml, mc), mr));
    const __m512i gradient = _mm512_add_epi16(_mm512_abs_epi16(_mm512_sub_epi16(bottom, top)),
                                              _mm512_abs_epi16(_mm512_sub_epi16(right, left)));
    const __m512i l = _mm512_sub_epi16(_mm512_add_epi16(_mm512_slli_epi16(mc, 3), mc), sum);
    // s l as in FilterLumaNarrow, FloorBy9 and TruncBy9 with masks.
    const __m512i scaled =
        _mm512_add_epi16(_mm512_maskz_mov_epi16(_mm512_cmpgt_epi16_mask(gradient, lowFrom), l),
                         _mm512_maskz_mov_epi16(_mm512_cmpgt_epi16_mask(gradient, highFrom), l));
    const __m512i base =
        towardMean ? SignOf(_mm512_mulhi_epu16(_mm512_abs_epi16(sum), ninth), sum) : mc;
    const __mmask32 negative = _mm512_movepi16_mask(scaled);
    const __m512i size = _mm512_mulhi_epu16(
        _mm512_mask_add_epi16(_mm512_abs_epi16(scaled), negative, _mm512_abs_epi16(scaled), eight),
        ninth);
    const __m512i v = _mm512_add_epi16(base, _mm512_mask_sub_epi16(size, negative, zero, size));
    return _mm512_min_epi16(_mm512_max_epi16(v, zero), maximum);
  };
  const __m512i bg[3] = {_mm512_load_si512(kPixelPermutes.bg[0]),
                         _mm512_load_si512(kPixelPermutes.bg[1]),
                         _mm512_load_si512(kPixelPermutes.bg[2])};
  const __m512i r[3] = {_mm512_load_si512(kPixelPermutes.r[0]),
                        _mm512_load_si512(kPixelPermutes.r[1]),
                        _mm512_load_si512(kPixelPermutes.r[2])};
  for (int i = 0; i < n; i += 64) {
    const __m512i first = filtered(i), second = filtered(i + 32);
    // Columns 16k + (0..7), then 16k + (8..15), as the shares lie.
    const __m512i a = _mm512_shuffle_i64x2(first, second, 0x88);
    const __m512i b = _mm512_shuffle_i64x2(first, second, 0xDD);
    auto channel = [&](const int16_t* share) ZKM37_AVX512 {
      return _mm512_packus_epi16(_mm512_add_epi16(a, Load32(share + i)),
                                 _mm512_add_epi16(b, Load32(share + i + 32)));
    };
    const __m512i blue = channel(s.blue), green = channel(s.green), red = channel(s.red);
    for (int j = 0; j < 3; ++j) {
      const __m512i bgBytes = _mm512_permutex2var_epi8(blue, bg[j], green);
      _mm512_storeu_si512(
          out + 3 * i + 64 * j,
          _mm512_mask_permutexvar_epi8(bgBytes, kPixelPermutes.redBytes[j], r[j], red));
    }
  }
}
ZKM37_AVX512_END

}  // namespace
#endif

namespace {
// The mosaic phase whose first two rows have the runs' kinds, or -1.
int PhaseOf(const SiteRun (&runs)[2][2]) {
  for (int phase = 0; phase < 4; ++phase) {
    bool same = true;
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) same = same && KindAt(phase, i, j) == runs[i][j].kind;
    }
    if (same) return phase;
  }
  return -1;
}
// Where PairedShares keeps the value of column x.
size_t PairedAt(int x) {
  const int k = (x >> 4) & 3, w = x & 15;
  return static_cast<size_t>((x & ~63) + (w < 8 ? 8 * k + w : 32 + 8 * k + w - 8));
}
// The shares of column x's colour differences.
void StoreShares(int cr, int cb, int x, PairedShares* out) {
  const int r = Clamp(cr, -128, 127), b = Clamp(cb, -128, 127);
  out->red[PairedAt(x)] = static_cast<int16_t>((1436 * r) >> 10);
  out->green[PairedAt(x)] = static_cast<int16_t>((-352 * b - 731 * r) >> 10);
  out->blue[PairedAt(x)] = static_cast<int16_t>((1815 * b) >> 10);
}
}  // namespace

void ColourPairShares(const SiteRun (&runs)[2][2], int n, const LumaChromaCoefficients& k,
                      int16_t* y0, int16_t* y1, PairedShares* shares) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  if (UseAvx512() && n % 32 == 0) {
    using Kernel = void (*)(const SiteRun(&)[2][2], int, const LumaChromaCoefficients&, int16_t*,
                            int16_t*, PairedShares*);
    constexpr Kernel kKernels[4] = {ColourPairSharesOfPhase512<0>, ColourPairSharesOfPhase512<1>,
                                    ColourPairSharesOfPhase512<2>, ColourPairSharesOfPhase512<3>};
    const int phase = PhaseOf(runs);
    if (phase >= 0) return kKernels[phase](runs, n, k, y0, y1, shares);
  }
  if (UseAvx2() && n % 16 == 0) {
    using Kernel = void (*)(const SiteRun(&)[2][2], int, const LumaChromaCoefficients&, int16_t*,
                            int16_t*, PairedShares*);
    constexpr Kernel kKernels[4] = {ColourPairSharesOfPhase<0>, ColourPairSharesOfPhase<1>,
                                    ColourPairSharesOfPhase<2>, ColourPairSharesOfPhase<3>};
    const int phase = PhaseOf(runs);
    if (phase >= 0) return kKernels[phase](runs, n, k, y0, y1, shares);
  }
#endif
  // The steps one after another, as the kernels they stand for.
  constexpr int kRun = kMaxRow / 2;
  alignas(32) int16_t y[2][kRun], cr[2][2][kRun], cb[2][2][kRun];
  int16_t* const rows[2] = {y0, y1};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      const SiteRun& s = runs[i][j];
      const auto& a = s.n;
      alignas(32) int16_t red[kRun], blue[kRun];
      const int16_t* r = red;
      const int16_t* b = blue;
      switch (s.kind) {
        case kRed:
        case kBlue:
          ColourFromDiagonals(s.green, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                              s.kind == kRed ? blue : red, n);
          (s.kind == kRed ? r : b) = s.sample;
          break;
        case kGreenRed:
        case kGreenBlue:
          ColourFromPair(s.green, a[0], a[1], a[2], a[3], s.kind == kGreenRed ? red : blue, n);
          ColourFromPair(s.green, a[4], a[5], a[6], a[7], s.kind == kGreenRed ? blue : red, n);
          break;
      }
      LumaChroma8Narrow(r, s.green, b, y[j], cr[i][j], cb[i][j], n, k);
    }
    MergeColumns(y[0], y[1], rows[i], n);
  }
  alignas(32) int16_t crMean[2 * kRun], cbMean[2 * kRun];
  MeanOfFourTwice(cr[0][0], cr[0][1], cr[1][0], cr[1][1], crMean, n);
  MeanOfFourTwice(cb[0][0], cb[0][1], cb[1][0], cb[1][1], cbMean, n);
  for (int x = 0; x < 2 * n; ++x) StoreShares(crMean[x], cbMean[x], x, shares);
}

void FilterAndFinish(const int16_t* up, const int16_t* mid, const int16_t* down,
                     const PairedShares& s, int n, const FilterSetup& f, uint8_t* out) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  const bool narrowGains = f.low == 64 && f.high == 128 && f.maximum <= 255;
  if (UseAvx512() && n % 64 == 0 && narrowGains) {
    return FilterAndFinishAvx512(up, mid, down, s, n, f, out);
  }
  if (UseAvx2() && n % 32 == 0 && narrowGains) {
    return FilterAndFinishAvx2(up, mid, down, s, n, f, out);
  }
#endif
  alignas(32) int16_t yf[kMaxRow];
  FilterLumaNarrow(up, mid, down, yf, n, f);
  alignas(32) uint8_t blue[kMaxRow], green[kMaxRow], red[kMaxRow];
  for (int x = 0; x < n; ++x) {
    const int luma = Clamp(yf[x], 0, 255);
    red[x] = static_cast<uint8_t>(Clamp(luma + s.red[PairedAt(x)], 0, 255));
    green[x] = static_cast<uint8_t>(Clamp(luma + s.green[PairedAt(x)], 0, 255));
    blue[x] = static_cast<uint8_t>(Clamp(luma + s.blue[PairedAt(x)], 0, 255));
  }
  Interleave(blue, green, red, n, nullptr, out);
}

void FilterLuma16(const int16_t* up, const int16_t* mid, const int16_t* down, int16_t* out, int n,
                  const FilterSetup& f) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  FilterLuma(up, mid, down, out, n, f, FilterLuma16Avx2);
#else
  FilterLuma(up, mid, down, out, n, f, nullptr);
#endif
}
ZKM37_KERNEL_ENTRY(Blend16,
                   (const int16_t* a, const int16_t* b, int16_t* out, int n, int wa, int wb),
                   (a, b, out, n, wa, wb))
ZKM37_KERNEL_ENTRY(Enlarge5of4Rows,
                   (const int16_t* p0, const int16_t* p1, const int16_t* p2, const int16_t* p3,
                    int16_t* o0, int16_t* o1, int16_t* o2, int16_t* o3, int16_t* o4, int n),
                   (p0, p1, p2, p3, o0, o1, o2, o3, o4, n))

ZKM37_KERNEL_ENTRY(Enlarge5of4Across, (const int32_t* in, int16_t* out, int blocks),
                   (in, out, blocks))
ZKM37_KERNEL_ENTRY(Enlarge5of4Across, (const int16_t* in, int16_t* out, int blocks),
                   (in, out, blocks))

namespace {

// The level tables of one row: samples 2m through t0, 2m + 1 through t1.
template <typename S>
ZKM37_BODY bool LevelPairsBody(const S* __restrict line, const int16_t* __restrict t0,
                               const int16_t* __restrict t1, int16_t* __restrict out0,
                               int16_t* __restrict out1, int n) {
  // Reports whether a sample lay at or above the table size, while still giving it the last entry.
  // Negative samples take entry 0 and are not reported.
  bool beyond = false;
  for (int m = 0; m < n; ++m) {
    const int a = line[2 * m], b = line[2 * m + 1];
    beyond = beyond || a >= kLevelTableSize || b >= kLevelTableSize;
    out0[m] = t0[Clamp(a, 0, kLevelTableSize - 1)];
    out1[m] = t1[Clamp(b, 0, kLevelTableSize - 1)];
  }
  return beyond;
}

#ifdef ZKM37_HAVE_AVX2_BUILD
// Eight values of each kind from a pair of 16-bit lanes per int32 lane
// (even sample low), looked up with gathers.
ZKM37_AVX2 inline bool LevelEight(__m256i pairs, const int16_t* t0, const int16_t* t1,
                                  int16_t* out0, int16_t* out1) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i top = _mm256_set1_epi32(kLevelTableSize - 1);
  // Shifting left and then arithmetically right extends the sign of the even sample. The odd one
  // is already in the upper half and needs a single shift.
  const __m256i even = _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16);
  const __m256i odd = _mm256_srai_epi32(pairs, 16);
  const __m256i beyond =
      _mm256_or_si256(_mm256_cmpgt_epi32(even, top), _mm256_cmpgt_epi32(odd, top));
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  // Each gather reads 4 bytes at a 2-byte entry; the tables have room after
  // their last entry, and the upper half is dropped.
  const __m256i i0 = _mm256_min_epi32(_mm256_max_epi32(even, zero), top);
  const __m256i i1 = _mm256_min_epi32(_mm256_max_epi32(odd, zero), top);
  const __m256i v0 =
      _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(t0), i0, 2), low16);
  const __m256i v1 =
      _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(t1), i1, 2), low16);
  // The values were masked to 0..65535, so unsigned packing keeps all 16 bits, including those of
  // a negative table entry. The permutation then puts the even results in the low half and the odd
  // ones in the high half.
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(v0, v1), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out0), _mm256_castsi256_si128(packed));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out1), _mm256_extracti128_si256(packed, 1));
  // testz returns 1 when no bit is set, so its negation tells whether one of the sixteen samples
  // was past the table.
  return !_mm256_testz_si256(beyond, beyond);
}

ZKM37_AVX2 bool LevelPairsAvx2(const int16_t* line, const int16_t* t0, const int16_t* t1,
                               int16_t* out0, int16_t* out1, int n) {
  bool beyond = false;
  int m = 0;
  for (; m + 8 <= n; m += 8) {
    const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 2 * m));
    // The call stands to the left of || on purpose of evaluation order: once beyond is true, the
    // other order would skip the call and leave the outputs unwritten.
    beyond = LevelEight(pairs, t0, t1, out0 + m, out1 + m) || beyond;
  }
  // The remainder is converted first for the same reason, and its report is joined to that of the
  // vectors.
  return LevelPairsBody(line + 2 * m, t0, t1, out0 + m, out1 + m, n - m) || beyond;
}

#endif

template <typename S>
bool LevelPairs(const S* line, const int16_t* t0, const int16_t* t1, int16_t* out0, int16_t* out1,
                int n) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  if (UseAvx2()) return LevelPairsAvx2(line, t0, t1, out0, out1, n);
#endif
  return LevelPairsBody(line, t0, t1, out0, out1, n);
}

}  // namespace

bool LevelRow(const int16_t* line, const int16_t* t0, const int16_t* t1, int16_t* out0,
              int16_t* out1, int n) {
  return LevelPairs(line, t0, t1, out0, out1, n);
}

void LevelRowExact(const int16_t* line, const int16_t* t0, const int16_t* t1, int kind0, int kind1,
                   const LevelParams& level, int16_t* out0, int16_t* out1, int n) {
  if (!LevelRow(line, t0, t1, out0, out1, n)) return;
  for (int m = 0; m < n; ++m) {
    const int even = line[2 * m], odd = line[2 * m + 1];
    if (even >= kLevelTableSize)
      out0[m] = static_cast<int16_t>(reference::LevelAndTone(even, kind0, level));
    if (odd >= kLevelTableSize)
      out1[m] = static_cast<int16_t>(reference::LevelAndTone(odd, kind1, level));
  }
}

void FillLevelTable(int kind, const LevelParams& level, int16_t* table) {
  reference::LevelAndToneTable(kind, level, table, kLevelTableSize);
  std::fill(table + kLevelTableSize, table + kLevelTableRoom, int16_t{0});
}

// Prepares byte tables for LevelRow, both as plain lists and as the 16-entry pieces its shuffles
// need. The first 256 entries of even and odd must fit a byte, because the casts drop higher bits.
ByteLevelTables MakeByteLevelTables(const int16_t* even, const int16_t* odd) {
  ByteLevelTables t{};
  for (int v = 0; v < 256; ++v) {
    t.even[v] = static_cast<uint8_t>(even[v]);
    t.odd[v] = static_cast<uint8_t>(odd[v]);
  }
  for (int c = 0; c < 8; ++c) {
    for (int i = 0; i < 16; ++i) {
      const int at = 16 * c + i, before = at - 16;
      // Pieces after the first hold the XOR with the piece before, so that XORing from the first
      // up to a given piece cancels all but that piece's own entry. Even entries fill the first 16
      // bytes and odd ones the last 16, matching the two halves of a vector. The upper 128 entries
      // start a chain of their own.
      t.low[c][i] = static_cast<uint8_t>(t.even[at] ^ (c ? t.even[before] : 0));
      t.low[c][16 + i] = static_cast<uint8_t>(t.odd[at] ^ (c ? t.odd[before] : 0));
      t.high[c][i] = static_cast<uint8_t>(t.even[128 + at] ^ (c ? t.even[128 + before] : 0));
      t.high[c][16 + i] = static_cast<uint8_t>(t.odd[128 + at] ^ (c ? t.odd[128 + before] : 0));
    }
  }
  return t;
}

namespace {

ZKM37_BODY void LevelRowBytesBody(const uint8_t* __restrict line, const ByteLevelTables& t,
                                  int16_t* __restrict out0, int16_t* __restrict out1, int n) {
  for (int m = 0; m < n; ++m) {
    out0[m] = t.even[line[2 * m]];
    out1[m] = t.odd[line[2 * m + 1]];
  }
}

#ifdef ZKM37_HAVE_AVX2_BUILD
// Sixteen pairs at a time: the even samples gathered into the low lane and
// the odd ones into the high lane, so that one shuffle looks up both in
// their own table. Shuffles see 16 entries; for index j (0..127), chunk c
// is looked up at j - 16c, which is 0..127 for the chunks up to j's own and
// has its top bit set (giving 0) for the later ones, so the XOR of the
// chunks' differences up to j's own is j's entry. The top bit of the sample
// chooses between the low and the high 128 entries.
ZKM37_AVX2 void LevelRowBytesAvx2(const uint8_t* line, const ByteLevelTables& t, int16_t* out0,
                                  int16_t* out1, int n) {
  const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2,
                                         4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  const __m256i seven = _mm256_set1_epi8(0x7F), sixteen = _mm256_set1_epi8(16);
  int m = 0;
  for (; m + 16 <= n; m += 16) {
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 2 * m));
    const __m256i v = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(raw, split), 0xD8);
    __m256i index = _mm256_and_si256(v, seven);
    __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
    for (int c = 0; c < 8; ++c) {
      low = _mm256_xor_si256(
          low, _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.low[c])),
                                   index));
      high = _mm256_xor_si256(
          high, _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.high[c])),
                                    index));
      index = _mm256_sub_epi8(index, sixteen);
    }
    const __m256i levels = _mm256_blendv_epi8(low, high, v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + m),
                        _mm256_cvtepu8_epi16(_mm256_castsi256_si128(levels)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + m),
                        _mm256_cvtepu8_epi16(_mm256_extracti128_si256(levels, 1)));
  }
  LevelRowBytesBody(line + 2 * m, t, out0 + m, out1 + m, n - m);
}

ZKM37_AVX512_BEGIN
// The samples' 64 even (kSplitAt[0]) and odd (kSplitAt[1]) columns of 128,
// ordered so that widening the bytes with the zero vector (which takes the
// low and the high eight of each 16) gives the columns in order.
struct SplitIndices {
  alignas(64) uint8_t at[2][64];
};
constexpr SplitIndices MakeSplitIndices() {
  SplitIndices s{};
  for (int u = 0; u < 64; ++u) {
    const int k = u / 16, p = u % 16, v = p < 8 ? 8 * k + p : 32 + 8 * k + p - 8;
    s.at[0][u] = static_cast<uint8_t>(2 * v);
    s.at[1][u] = static_cast<uint8_t>(2 * v + 1);
  }
  return s;
}
constexpr SplitIndices kSplitAt = MakeSplitIndices();

// One 256-entry byte table looked up for 64 indices: the low seven bits
// pick one of the 128 entries of a half, the top bit the half.
ZKM37_AVX512 inline __m512i LookUp256(__m512i index, const uint8_t* table) {
  const __m512i low =
      _mm512_permutex2var_epi8(_mm512_loadu_si512(table), index, _mm512_loadu_si512(table + 64));
  const __m512i high = _mm512_permutex2var_epi8(_mm512_loadu_si512(table + 128), index,
                                                _mm512_loadu_si512(table + 192));
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

ZKM37_AVX512 inline void StoreWidened(__m512i bytes, int16_t* out) {
  const __m512i zero = _mm512_setzero_si512();
  Store32(out, _mm512_unpacklo_epi8(bytes, zero));
  Store32(out + 32, _mm512_unpackhi_epi8(bytes, zero));
}

ZKM37_AVX512 void LevelRowBytesAvx512(const uint8_t* line, const ByteLevelTables& t, int16_t* out0,
                                      int16_t* out1, int n) {
  const __m512i evenAt = _mm512_load_si512(kSplitAt.at[0]);
  const __m512i oddAt = _mm512_load_si512(kSplitAt.at[1]);
  int m = 0;
  for (; m + 64 <= n; m += 64) {
    const __m512i a = _mm512_loadu_si512(line + 2 * m), b = _mm512_loadu_si512(line + 2 * m + 64);
    StoreWidened(LookUp256(_mm512_permutex2var_epi8(a, evenAt, b), t.even), out0 + m);
    StoreWidened(LookUp256(_mm512_permutex2var_epi8(a, oddAt, b), t.odd), out1 + m);
  }
  LevelRowBytesBody(line + 2 * m, t, out0 + m, out1 + m, n - m);
}
ZKM37_AVX512_END

#endif

}  // namespace

void LevelRow(const uint8_t* line, const ByteLevelTables& t, int16_t* out0, int16_t* out1, int n) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  if (UseAvx512()) return LevelRowBytesAvx512(line, t, out0, out1, n);
  if (UseAvx2()) return LevelRowBytesAvx2(line, t, out0, out1, n);
#endif
  LevelRowBytesBody(line, t, out0, out1, n);
}

namespace {

// Puts two rows of n values together by column, even ones first, into 2 * n values. out must be
// separate from both inputs, because it is filled twice as fast as they are read.
template <typename T>
ZKM37_BODY void MergeColumnsBody(const T* __restrict even, const T* __restrict odd,
                                 T* __restrict out, int n) {
  for (int m = 0; m < n; ++m) {
    out[2 * m] = even[m];
    out[2 * m + 1] = odd[m];
  }
}

ZKM37_BODY void SplitColumnsBody(const int16_t* __restrict in, int16_t* __restrict even,
                                 int16_t* __restrict odd, int n) {
  for (int m = 0; m < n; ++m) {
    even[m] = in[2 * m];
    odd[m] = in[2 * m + 1];
  }
}

// Writes the mean of four values to two neighbouring columns, so n means fill 2 * n places. The
// shift rounds down: 1, 2, 3 and 5 give 2.
template <typename T>
ZKM37_BODY void MeanOfFourTwiceBody(const T* __restrict a, const T* __restrict b,
                                    const T* __restrict c, const T* __restrict d, T* __restrict out,
                                    int n) {
  for (int m = 0; m < n; ++m) {
    const T mean = static_cast<T>((a[m] + b[m] + c[m] + d[m]) >> 2);
    out[2 * m] = mean;
    out[2 * m + 1] = mean;
  }
}

}  // namespace

ZKM37_KERNEL_ENTRY(MergeColumns, (const int32_t* even, const int32_t* odd, int32_t* out, int n),
                   (even, odd, out, n))
ZKM37_KERNEL_ENTRY(MergeColumns, (const int16_t* even, const int16_t* odd, int16_t* out, int n),
                   (even, odd, out, n))
ZKM37_KERNEL_ENTRY(SplitColumns, (const int16_t* in, int16_t* even, int16_t* odd, int n),
                   (in, even, odd, n))
ZKM37_KERNEL_ENTRY(MeanOfFourTwice,
                   (const int32_t* a, const int32_t* b, const int32_t* c, const int32_t* d,
                    int32_t* out, int n),
                   (a, b, c, d, out, n))
#ifdef ZKM37_HAVE_AVX2_BUILD
namespace {
// In 16-bit lanes (the sums of four stay within 16 bits), each mean
// written to two neighbouring columns.
ZKM37_AVX2 void MeanOfFourTwice16Avx2(const int16_t* a, const int16_t* b, const int16_t* c,
                                      const int16_t* d, int16_t* out, int n) {
  for (int m = 0; m < n; m += 16) {
    const __m256i mean =
        _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(Load16(a + m), Load16(b + m)),
                                           _mm256_add_epi16(Load16(c + m), Load16(d + m))),
                          2);
    const __m256i low = _mm256_unpacklo_epi16(mean, mean), high = _mm256_unpackhi_epi16(mean, mean);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * m),
                        _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * m + 16),
                        _mm256_permute2x128_si256(low, high, 0x31));
  }
}
}  // namespace
#endif

void MeanOfFourTwice(const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d,
                     int16_t* out, int n) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  if (UseAvx2() && n % 16 == 0) return MeanOfFourTwice16Avx2(a, b, c, d, out, n);
#endif
  MeanOfFourTwiceBody(a, b, c, d, out, n);
}

void Interpolate(const int16_t* prev, const int16_t* cur, const int16_t* next, int16_t* out, int n,
                 int c1, int c2) {
#ifdef ZKM37_HAVE_AVX2_BUILD
  // The 16-bit lanes need both coefficients within 16 bits (all phases but 0)
  // or the midpoint case, and whole vectors.
  const bool fits =
      (c1 == 0 && c2 == 65536) || (c1 >= -32768 && c1 <= 32767 && c2 >= -32768 && c2 <= 32767);
  // A coefficient of 32768 would turn into -32768 in a signed 16-bit lane and push the value the
  // wrong way, so such a phase takes the plain loop with its 32-bit products.
  if (UseAvx2() && fits && n % 16 == 0) {
    InterpolateAvx2(prev, cur, next, out, n, c1, c2);
    return;
  }
#endif
  InterpolateBody(prev, cur, next, out, n, c1, c2);
}
}  // namespace zkm37::rawconv::fast
