// The MCU kernel with AVX2: two blocks at a time, one in each 128-bit half
// (Y0 with Y1, Y2 with Y3, Cb with Cr), with the reference's exact 16-bit
// arithmetic. Compiled for AVX2 by function attribute and called only when
// the processor has it.
#include "decoder/mcu_kernels.h"

#if ZKM37_DECODER_X86
#include <immintrin.h>

#include "decoder/transform.h"

// Lets a function use AVX2 instructions without the whole file being built for them. Each function
// here that handles 256-bit vectors needs it, helpers included.
#define ZKM37_AVX2 __attribute__((target("avx2")))

namespace zkm37::decoder {
namespace {

// The high half of the signed 32-bit product is the reference's >> 16, and the shift by 2 drops
// the same top bits as its cast to 16 bits. For x = 100 and kK1, 400 * 23170 = 9268000, which
// gives 141.
ZKM37_AVX2 inline __m256i Scaled(__m256i x, __m256i k) {
  return _mm256_mulhi_epi16(_mm256_slli_epi16(x, 2), k);
}

// Works across the vectors: x[0..7] are the eight inputs in natural frequency order, and each of
// the 16 lanes is an independent transform. The steps must match the scalar version one for one,
// since each product is truncated before it is added.
ZKM37_AVX2 inline void Transform1D(__m256i* x) {
  const __m256i k1 = _mm256_set1_epi16(kK1);
  const __m256i k2 = _mm256_set1_epi16(kK2);
  const __m256i k3 = _mm256_set1_epi16(kK3);
  const __m256i k4 = _mm256_set1_epi16(kK4);

  const __m256i t10 = _mm256_add_epi16(x[0], x[4]);
  const __m256i t11 = _mm256_sub_epi16(x[0], x[4]);
  const __m256i t13 = _mm256_add_epi16(x[2], x[6]);
  const __m256i t12 = _mm256_sub_epi16(Scaled(_mm256_sub_epi16(x[2], x[6]), k1), t13);
  const __m256i e0 = _mm256_add_epi16(t10, t13);
  const __m256i e3 = _mm256_sub_epi16(t10, t13);
  const __m256i e1 = _mm256_add_epi16(t11, t12);
  const __m256i e2 = _mm256_sub_epi16(t11, t12);

  const __m256i z13 = _mm256_add_epi16(x[5], x[3]);
  // z10 and z12 each go into two products, so the multiplication by 4 inside Scaled is done once
  // here and a plain mulhi follows.
  const __m256i z10 = _mm256_slli_epi16(_mm256_sub_epi16(x[5], x[3]), 2);
  const __m256i z11 = _mm256_add_epi16(x[1], x[7]);
  const __m256i z12 = _mm256_slli_epi16(_mm256_sub_epi16(x[1], x[7]), 2);
  const __m256i o7 = _mm256_add_epi16(z11, z13);
  const __m256i o11 = Scaled(_mm256_sub_epi16(z11, z13), k1);
  const __m256i a = _mm256_add_epi16(_mm256_mulhi_epi16(z10, k4), _mm256_mulhi_epi16(z12, k2));
  const __m256i b = _mm256_add_epi16(_mm256_mulhi_epi16(z10, k2), _mm256_mulhi_epi16(z12, k3));
  const __m256i o6 = _mm256_sub_epi16(b, o7);
  const __m256i o5 = _mm256_sub_epi16(o11, o6);
  const __m256i o4 = _mm256_add_epi16(a, o5);

  x[0] = _mm256_add_epi16(e0, o7);
  x[7] = _mm256_sub_epi16(e0, o7);
  x[1] = _mm256_add_epi16(e1, o6);
  x[6] = _mm256_sub_epi16(e1, o6);
  x[2] = _mm256_add_epi16(e2, o5);
  x[5] = _mm256_sub_epi16(e2, o5);
  // The sum goes to x[4] and the difference to x[3], the reverse of the other three pairs.
  x[4] = _mm256_add_epi16(e3, o4);
  x[3] = _mm256_sub_epi16(e3, o4);
}

// Transposes the 8x8 block in each 128-bit half.
ZKM37_AVX2 inline void Transpose8x8Pair(__m256i* r) {
  // Interleaves at 16, 32 and then 64 bits. The unpack instructions do not cross the 128-bit
  // boundary, so the two blocks stay apart.
  const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]);
  const __m256i a1 = _mm256_unpackhi_epi16(r[0], r[1]);
  const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]);
  const __m256i a3 = _mm256_unpackhi_epi16(r[2], r[3]);
  const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]);
  const __m256i a5 = _mm256_unpackhi_epi16(r[4], r[5]);
  const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]);
  const __m256i a7 = _mm256_unpackhi_epi16(r[6], r[7]);
  const __m256i b0 = _mm256_unpacklo_epi32(a0, a2);
  const __m256i b1 = _mm256_unpackhi_epi32(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi32(a1, a3);
  const __m256i b3 = _mm256_unpackhi_epi32(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi32(a4, a6);
  const __m256i b5 = _mm256_unpackhi_epi32(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi32(a5, a7);
  const __m256i b7 = _mm256_unpackhi_epi32(a5, a7);
  r[0] = _mm256_unpacklo_epi64(b0, b4);
  r[1] = _mm256_unpackhi_epi64(b0, b4);
  r[2] = _mm256_unpacklo_epi64(b1, b5);
  r[3] = _mm256_unpackhi_epi64(b1, b5);
  r[4] = _mm256_unpacklo_epi64(b2, b6);
  r[5] = _mm256_unpackhi_epi64(b2, b6);
  r[6] = _mm256_unpacklo_epi64(b3, b7);
  r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// Shortcut for a block where only the first coefficient can be non-zero: both passes then just
// spread x0, so every sample is (x0 >> 5) + 128. 10 * 20 gives 200, then 6, then 134. Only
// coefficients[0] is cleared, so the caller's flag must be true to the data.
ZKM37_AVX2 inline void FillFlat(int16_t* coefficients, const int16_t* dequant, uint8_t* const* rows,
                                unsigned column) {
  const int16_t x0 = static_cast<int16_t>(coefficients[0] * dequant[0]);
  const __m128i v = _mm_add_epi16(_mm_srai_epi16(_mm_set1_epi16(x0), 5), _mm_set1_epi16(128));
  const __m128i bytes = _mm_packus_epi16(v, v);
  for (unsigned r = 0; r < 8; ++r) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[r] + column), bytes);
  }
  coefficients[0] = 0;
}

// Transforms blocks a and b (sharing one dequantisation table) into x[0..7]:
// vector r holds row r of the samples of a (low half) and of b (high half),
// still 16-bit.
ZKM37_AVX2 inline void TransformPair(int16_t* a, int16_t* b, const int16_t* dequant, __m256i* x) {
  const __m256i zero = _mm256_setzero_si256();
  for (int v = 0; v < 8; ++v) {
    const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * v));
    const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * v));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dequant + 8 * v));
    const __m256i rows = _mm256_inserti128_si256(_mm256_castsi128_si256(ra), rb, 1);
    x[v] = _mm256_mullo_epi16(rows, _mm256_broadcastsi128_si256(d));
  }
  for (int v = 0; v < 8; v += 2) {
    // Each 32-byte store clears two rows. It has to come after both blocks have been read, and it
    // leaves them zeroed on return.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + 8 * v), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + 8 * v), zero);
  }
  // The vectors start as rows, so working across them transforms the columns; after the transpose
  // the same code transforms the rows. Swapping the passes would change where values are
  // truncated, and so the bytes.
  Transform1D(x);
  Transpose8x8Pair(x);
  Transform1D(x);
  const __m256i bias = _mm256_set1_epi16(128);
  // After the shift a value lies in -1024..1023, so adding 128 cannot wrap and the clamp can wait
  // for the saturating pack.
  for (int i = 0; i < 8; ++i) x[i] = _mm256_add_epi16(_mm256_srai_epi16(x[i], 5), bias);
  Transpose8x8Pair(x);
}

// Two horizontally adjacent luma blocks: 16 bytes per row.
ZKM37_AVX2 void LumaPair(int16_t* a, int16_t* b, bool dcA, bool dcB, const int16_t* dequant,
                         uint8_t* const* rows, unsigned column) {
  // The shortcut needs both flags. If just one block is flat, both take the full path, which gives
  // the same bytes for the flat one.
  if (dcA && dcB) {
    FillFlat(a, dequant, rows, column);
    FillFlat(b, dequant, rows, column + 8);
    return;
  }
  __m256i x[8];
  TransformPair(a, b, dequant, x);
  for (unsigned r = 0; r < 8; r += 2) {
    const __m256i bytes = _mm256_packus_epi16(x[r], x[r + 1]);
    const __m128i lo = _mm256_castsi256_si128(bytes);       // a: rows r, r+1
    const __m128i hi = _mm256_extracti128_si256(bytes, 1);  // b: rows r, r+1
    // The pack leaves two rows of a in the low half and two of b in the high half; joining the
    // matching 8-byte parts puts a's row on the left and b's on the right.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r] + column), _mm_unpacklo_epi64(lo, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r + 1] + column), _mm_unpackhi_epi64(lo, hi));
  }
}

// The two chroma blocks, each to its own plane.
ZKM37_AVX2 void ChromaPair(int16_t* a, int16_t* b, bool dcA, bool dcB, const int16_t* dequant,
                           uint8_t* const* rowsA, uint8_t* const* rowsB, unsigned column) {
  if (dcA && dcB) {
    FillFlat(a, dequant, rowsA, column);
    FillFlat(b, dequant, rowsB, column);
    return;
  }
  __m256i x[8];
  TransformPair(a, b, dequant, x);
  for (unsigned r = 0; r < 8; r += 2) {
    const __m256i bytes = _mm256_packus_epi16(x[r], x[r + 1]);
    const __m128i lo = _mm256_castsi256_si128(bytes);
    const __m128i hi = _mm256_extracti128_si256(bytes, 1);
    // Each store writes 8 bytes; the byte shift by 8 brings row r + 1 down into their place.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rowsA[r] + column), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rowsA[r + 1] + column), _mm_srli_si128(lo, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rowsB[r] + column), hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rowsB[r + 1] + column), _mm_srli_si128(hi, 8));
  }
}

}  // namespace

ZKM37_AVX2 void McuKernelAvx2(int16_t* coefficients, const bool* dcOnly, const int16_t* dequantLuma,
                              const int16_t* dequantChroma, const McuPlanes& planes) {
  const unsigned x = planes.lumaColumn;
  // The coefficients are six blocks of 64 in the order Y0 to Y3, Cb, Cr. planes.luma + 8 moves on
  // by eight row pointers, to the lower half of the MCU.
  LumaPair(coefficients, coefficients + 64, dcOnly[0], dcOnly[1], dequantLuma, planes.luma, x);
  LumaPair(coefficients + 128, coefficients + 192, dcOnly[2], dcOnly[3], dequantLuma,
           planes.luma + 8, x);
  ChromaPair(coefficients + 256, coefficients + 320, dcOnly[4], dcOnly[5], dequantChroma, planes.cb,
             planes.cr, planes.chromaColumn);
}

}  // namespace zkm37::decoder
#endif
