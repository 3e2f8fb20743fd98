// The MCU kernel with SSE2: one block at a time, eight columns (then eight
// rows) per vector, with the reference's exact 16-bit arithmetic.
#include "decoder/mcu_kernels.h"

#if ZKM37_DECODER_X86
#include <emmintrin.h>

#include "decoder/transform.h"

namespace zkm37::decoder {
namespace {

// mulhi keeps the top 16 bits of each signed product, so the shift by 16 is built in. The left
// shift wraps within the lane: 10000 * 4 becomes -25536, as in the scalar code.
inline __m128i Scaled(__m128i x, __m128i k) {
  return _mm_mulhi_epi16(_mm_slli_epi16(x, 2), k);
}

// The one-dimensional transform on eight lanes at once.
inline void Transform1D(__m128i* x) {
  const __m128i k1 = _mm_set1_epi16(kK1);
  const __m128i k2 = _mm_set1_epi16(kK2);
  const __m128i k3 = _mm_set1_epi16(kK3);
  const __m128i k4 = _mm_set1_epi16(kK4);

  const __m128i t10 = _mm_add_epi16(x[0], x[4]);
  const __m128i t11 = _mm_sub_epi16(x[0], x[4]);
  const __m128i t13 = _mm_add_epi16(x[2], x[6]);
  const __m128i t12 = _mm_sub_epi16(Scaled(_mm_sub_epi16(x[2], x[6]), k1), t13);
  const __m128i e0 = _mm_add_epi16(t10, t13);
  const __m128i e3 = _mm_sub_epi16(t10, t13);
  const __m128i e1 = _mm_add_epi16(t11, t12);
  const __m128i e2 = _mm_sub_epi16(t11, t12);

  const __m128i z13 = _mm_add_epi16(x[5], x[3]);
  // The factor 4 is applied once here because z10 and z12 are each multiplied by two constants
  // below. Those products must be truncated one by one: adding first and shifting afterwards could
  // change the last bit.
  const __m128i z10 = _mm_slli_epi16(_mm_sub_epi16(x[5], x[3]), 2);
  const __m128i z11 = _mm_add_epi16(x[1], x[7]);
  const __m128i z12 = _mm_slli_epi16(_mm_sub_epi16(x[1], x[7]), 2);
  const __m128i o7 = _mm_add_epi16(z11, z13);
  const __m128i o11 = Scaled(_mm_sub_epi16(z11, z13), k1);
  const __m128i a = _mm_add_epi16(_mm_mulhi_epi16(z10, k4), _mm_mulhi_epi16(z12, k2));
  const __m128i b = _mm_add_epi16(_mm_mulhi_epi16(z10, k2), _mm_mulhi_epi16(z12, k3));
  // o6, o5 and o4 form a chain, each needing the one before.
  const __m128i o6 = _mm_sub_epi16(b, o7);
  const __m128i o5 = _mm_sub_epi16(o11, o6);
  const __m128i o4 = _mm_add_epi16(a, o5);

  x[0] = _mm_add_epi16(e0, o7);
  x[7] = _mm_sub_epi16(e0, o7);
  x[1] = _mm_add_epi16(e1, o6);
  x[6] = _mm_sub_epi16(e1, o6);
  x[2] = _mm_add_epi16(e2, o5);
  x[5] = _mm_sub_epi16(e2, o5);
  // For a lone x[1] of 160, o4 is -32, so x[4] gets -32 and x[3] gets 32: the sign of this pair is
  // the other way round from the rest.
  x[4] = _mm_add_epi16(e3, o4);
  x[3] = _mm_sub_epi16(e3, o4);
}

// Transposes in three rounds of interleaving. After the first, a0 starts with item 0 of rows 0 and
// 1; b0 then holds items 0 and 1 of rows 0 to 3; joining its low half with that of b4 gives the
// whole of column 0 in r[0].
inline void Transpose8x8(__m128i* r) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]);
  const __m128i a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]);
  const __m128i a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]);
  const __m128i a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]);
  const __m128i a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
  const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
  const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
  const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
  const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Packs two rows of 16-bit samples into bytes, clamping to 0..255, and writes exactly 8 bytes to
// each of rows[row] and rows[row + 1], so the block beside it is left alone.
inline void StoreRows(__m128i lo, __m128i hi, uint8_t* const* rows, unsigned row, unsigned column) {
  const __m128i bytes = _mm_packus_epi16(lo, hi);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[row] + column), bytes);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[row + 1] + column),
                   _mm_unpackhi_epi64(bytes, bytes));
}

void TransformBlock(int16_t* coefficients, bool dcOnly, const int16_t* dequant,
                    uint8_t* const* rows, unsigned column) {
  // With nothing but the first coefficient, the full transform would yield x0 in all 64 places, so
  // one row is built and stored eight times. The flag is not checked: other coefficients would be
  // neither used nor cleared.
  if (dcOnly) {
    const int16_t x0 = static_cast<int16_t>(coefficients[0] * dequant[0]);
    const __m128i v = _mm_add_epi16(_mm_srai_epi16(_mm_set1_epi16(x0), 5), _mm_set1_epi16(128));
    const __m128i bytes = _mm_packus_epi16(v, v);
    for (unsigned r = 0; r < 8; ++r) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[r] + column), bytes);
    }
    coefficients[0] = 0;
    return;
  }
  __m128i x[8];
  __m128i* c = reinterpret_cast<__m128i*>(coefficients);
  const __m128i* d = reinterpret_cast<const __m128i*>(dequant);
  const __m128i zero = _mm_setzero_si128();
  for (int v = 0; v < 8; ++v) {
    // mullo keeps the low 16 bits, like the cast in the reference. Each row is zeroed once it has
    // been read, so the caller gets the block back all zero.
    x[v] = _mm_mullo_epi16(_mm_loadu_si128(c + v), _mm_loadu_si128(d + v));
    _mm_storeu_si128(c + v, zero);
  }
  Transform1D(x);  // columns: lane u of vector v is work[v][u]
  Transpose8x8(x);
  Transform1D(x);  // rows: lane v of vector u is sample (v, u)
  const __m128i bias = _mm_set1_epi16(128);
  for (int i = 0; i < 8; ++i) x[i] = _mm_add_epi16(_mm_srai_epi16(x[i], 5), bias);
  // The row pass leaves the block on its side, so a second transpose is needed before rows can be
  // stored.
  Transpose8x8(x);
  for (unsigned r = 0; r < 8; r += 2) StoreRows(x[r], x[r + 1], rows, r, column);
}

}  // namespace

void McuKernelSse2(int16_t* coefficients, const bool* dcOnly, const int16_t* dequantLuma,
                   const int16_t* dequantChroma, const McuPlanes& planes) {
  const unsigned x = planes.lumaColumn;
  // Y0 and Y1 sit side by side with Y2 and Y3 below them: x + 8 steps right by 8 samples,
  // planes.luma + 8 skips eight row pointers. Both chroma blocks share one table and one column.
  TransformBlock(coefficients, dcOnly[0], dequantLuma, planes.luma, x);
  TransformBlock(coefficients + 64, dcOnly[1], dequantLuma, planes.luma, x + 8);
  TransformBlock(coefficients + 128, dcOnly[2], dequantLuma, planes.luma + 8, x);
  TransformBlock(coefficients + 192, dcOnly[3], dequantLuma, planes.luma + 8, x + 8);
  TransformBlock(coefficients + 256, dcOnly[4], dequantChroma, planes.cb, planes.chromaColumn);
  TransformBlock(coefficients + 320, dcOnly[5], dequantChroma, planes.cr, planes.chromaColumn);
}

}  // namespace zkm37::decoder
#endif
