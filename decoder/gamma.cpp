#include "decoder/gamma.h"

#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "decoder/decoder.h"

namespace zkm37::decoder {

const GammaCurve& GammaCurveFor(unsigned k) {
  // A function-local static is initialised once, even when several threads arrive together. An
  // index out of range gets curve 0.
  static const std::array<GammaCurve, kGammaCurveCount> curves = [] {
    std::array<GammaCurve, kGammaCurveCount> c{};
    for (unsigned curve = 0; curve < kGammaCurveCount; ++curve) {
      const double gamma = 1.0 + 0.2 * curve;
      for (unsigned i = 0; i < 256; ++i) {
        // Cut, not rounded: entry 4 of curve 5 is 255 * sqrt(4 / 255) = 31.94 and becomes 31.
        c[curve][i] = static_cast<uint8_t>(std::floor(255.0 * std::pow(i / 255.0, 1.0 / gamma)));
      }
    }
    return c;
  }();
  return curves[k < kGammaCurveCount ? k : 0];
}

void ApplyCurve(const GammaCurve& curve, const uint8_t* in, uint8_t* out, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const uint8_t a = curve[in[i]], b = curve[in[i + 1]], c = curve[in[i + 2]],
                  d = curve[in[i + 3]];
    out[i] = a;
    out[i + 1] = b;
    out[i + 2] = c;
    out[i + 3] = d;
  }
  for (; i < n; ++i) out[i] = curve[in[i]];
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void ApplyCurveAvx2(const GammaCurve& curve, const uint8_t* in,
                                                    uint8_t* out, size_t n) {
  __m256i table[16];  // table[h][l] = curve[16h + l], in both halves
  for (int h = 0; h < 16; ++h) {
    table[h] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(curve.data() + 16 * h)));
  }
  const __m256i lowNibble = _mm256_set1_epi8(0x0F);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i lo = _mm256_and_si256(x, lowNibble);
    __m256i r[16];
    for (int h = 0; h < 16; ++h) r[h] = _mm256_shuffle_epi8(table[h], lo);
    // Bit 4 + level of every byte moved to its top bit, where blendv looks.
    for (int level = 0, width = 16; level < 4; ++level, width /= 2) {
      const __m256i select = _mm256_slli_epi16(x, 3 - level);
      for (int j = 0; j < width / 2; ++j) {
        r[j] = _mm256_blendv_epi8(r[2 * j], r[2 * j + 1], select);
      }
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r[0]);
  }
  ApplyCurve(curve, in + i, out + i, n - i);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void ApplyCurveAvx512Vbmi(
    const GammaCurve& curve, const uint8_t* in, uint8_t* out, size_t n) {
  const __m512i low0 = _mm512_loadu_si512(curve.data());  // curve[0..63]
  const __m512i low1 = _mm512_loadu_si512(curve.data() + 64);
  const __m512i high0 = _mm512_loadu_si512(curve.data() + 128);
  const __m512i high1 = _mm512_loadu_si512(curve.data() + 192);
  for (size_t i = 0; i < n; i += 64) {
    // Masked loads and stores: the tail's touch only its own bytes.
    const __mmask64 bytes = n - i >= 64 ? ~__mmask64{0} : (__mmask64{1} << (n - i)) - 1;
    const __m512i x = _mm512_maskz_loadu_epi8(bytes, in + i);
    // Bit 6 picks the table register, bits 0..5 the byte; bit 7 the half.
    const __m512i low = _mm512_permutex2var_epi8(low0, x, low1);
    const __m512i high = _mm512_permutex2var_epi8(high0, x, high1);
    _mm512_mask_storeu_epi8(out + i, bytes,
                            _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high));
  }
}
#endif

}  // namespace zkm37::decoder
