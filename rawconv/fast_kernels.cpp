#include "rawconv/fast_kernels.h"

#include <algorithm>
#include <cstdlib>

// Each kernel is built twice, for AVX2 and for the baseline processor; the
// loader picks the one the processor runs.
#if defined(__x86_64__) && (defined(__clang__) || defined(__GNUC__))
#define ZKM37_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define ZKM37_KERNEL
#endif

namespace zkm37::rawconv::fast {

namespace {

inline int Abs(int v) {
  return v < 0 ? -v : v;
}
inline int Clamp(int v, int lo, int hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

ZKM37_KERNEL
void GreenAtColour(const int16_t* __restrict c, const int16_t* __restrict l,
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
    const int z = average + (lh + lv) / 12;
    const int eh = ((l[i] + r[i]) >> 1) + lh / 4;
    const int ev = ((u[i] + d[i]) >> 1) + lv / 4;
    const bool isFlat = dh <= flat && dv <= flat;
    const bool isBusy = dh > busy && dv > busy;
    const int directional = dh >= dv ? ev : eh;
    green[i] = static_cast<int16_t>(isFlat ? average : (isBusy ? z : directional));
    flag[i] = static_cast<int16_t>(isFlat || isBusy);
  }
}

ZKM37_KERNEL
void SmoothGreenSites(const int16_t* __restrict g, const int16_t* __restrict l,
                      const int16_t* __restrict r, const int16_t* __restrict u,
                      const int16_t* __restrict d, const int16_t* __restrict fl,
                      const int16_t* __restrict fr, const int16_t* __restrict fu,
                      const int16_t* __restrict fd, int16_t* __restrict out, int n) {
  for (int i = 0; i < n; ++i) {
    const int smoothed = (2 * g[i] + l[i] + r[i] + u[i] + d[i]) / 6;
    const int v = fl[i] + fr[i] + fu[i] + fd[i] >= 3 ? smoothed : g[i];
    out[i] = static_cast<int16_t>(Clamp(v, 0, 1023));
  }
}

ZKM37_KERNEL
void ClampLevels(const int16_t* __restrict in, int16_t* __restrict out, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(Clamp(in[i], 0, 1023));
}

ZKM37_KERNEL
void ColourFromPair(const int16_t* __restrict g, const int16_t* __restrict sa,
                    const int16_t* __restrict sb, const int16_t* __restrict ga,
                    const int16_t* __restrict gb, int16_t* __restrict out, int n) {
  for (int i = 0; i < n; ++i) {
    out[i] = static_cast<int16_t>((sa[i] + sb[i] + 2 * g[i] - ga[i] - gb[i]) / 2);
  }
}

ZKM37_KERNEL
void ColourFromDiagonals(const int16_t* __restrict g, const int16_t* __restrict stl,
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

ZKM37_KERNEL
void ToLuminance(const int16_t* __restrict red, const int16_t* __restrict green,
                 const int16_t* __restrict blue, int16_t* __restrict y, int16_t* __restrict cr,
                 int16_t* __restrict cb, int n, const LumaSetup& s) {
  const int t = s.threshold;
  const int k00 = s.k[0][0], k01 = s.k[0][1], k02 = s.k[0][2];
  const int k10 = s.k[1][0], k11 = s.k[1][1], k12 = s.k[1][2];
  const int k20 = s.k[2][0], k21 = s.k[2][1], k22 = s.k[2][2];
  const int shift = s.brightness - 512, contrast = s.contrast, saturation = s.saturation;
  const int sine = s.sine, cosine = s.cosine;
  for (int i = 0; i < n; ++i) {
    const int g = green[i];
    const int cap = g > t ? g : t;
    const int r = red[i] > t ? cap : red[i];
    const int b = blue[i] > t ? cap : blue[i];
    // Red and blue are within -1023..1023 here and green within 0..1023, and
    // no coefficient exceeds 2112 x 256 in size: 32 bits hold every sum.
    const int vy = (k00 * r + k01 * g + k02 * b) >> 17;
    const int vb = (k10 * r + k11 * g + k12 * b) >> 17;
    const int vr = (k20 * r + k21 * g + k22 * b) >> 17;
    y[i] = static_cast<int16_t>(Clamp((((vy + shift) * contrast) >> 5) + 512, 0, 1023));
    cr[i] = static_cast<int16_t>(Clamp(((vb * sine + vr * cosine) * saturation) >> 11, -512, 508) +
                                 512);
    cb[i] = static_cast<int16_t>(Clamp(((vb * cosine - vr * sine) * saturation) >> 11, -512, 508) +
                                 512);
  }
}

ZKM37_KERNEL
void AverageFour(int16_t* __restrict a, int16_t* __restrict b, int16_t* __restrict c,
                 int16_t* __restrict d, int n) {
  for (int i = 0; i < n; ++i) {
    const int16_t mean = static_cast<int16_t>((a[i] + b[i] + c[i] + d[i]) >> 2);
    a[i] = b[i] = c[i] = d[i] = mean;
  }
}

ZKM37_KERNEL
void Sharpen(const int16_t* const at[4][4], int16_t* __restrict out, int n, const SharpenSetup& s) {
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
    out[i] = static_cast<int16_t>(Clamp(centre + ((gain * dd) >> 2), 0, 1023));
  }
}

ZKM37_KERNEL
void Interpolate(const int16_t* __restrict prev, const int16_t* __restrict cur,
                 const int16_t* __restrict next, int16_t* __restrict out, int n, int c1, int c2) {
  for (int i = 0; i < n; ++i) {
    const int c = cur[i];
    const int v = c + (((next[i] - c) * c1) >> 17) + (((prev[i] - c) * c2) >> 17);
    out[i] = static_cast<int16_t>(Clamp(v, 0, 1023));
  }
}

ZKM37_KERNEL
void ToBytes(const int16_t* __restrict y, const int16_t* __restrict cr,
             const int16_t* __restrict cb, uint8_t* __restrict blue, uint8_t* __restrict green,
             uint8_t* __restrict red, int n) {
  for (int i = 0; i < n; ++i) {
    const int vy = 1024 * y[i], vr = cr[i] - 512, vb = cb[i] - 512;
    red[i] = static_cast<uint8_t>(Clamp((vy + 1436 * vr) >> 12, 0, 255));
    green[i] = static_cast<uint8_t>(Clamp((vy - 352 * vb - 731 * vr) >> 12, 0, 255));
    blue[i] = static_cast<uint8_t>(Clamp((vy + 1815 * vb) >> 12, 0, 255));
  }
}

}  // namespace zkm37::rawconv::fast
