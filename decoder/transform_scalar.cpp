/*
 * Computes one 8x8 block in plain integer code: dequantise into a work array, transform it in
 * place, then scale and clamp. Add, Sub and Scaled cut every intermediate back to 16 bits, which
 * is what makes it comparable with vector lanes. The coefficients are only read, not cleared.
 */
#include "decoder/transform.h"

namespace zkm37::decoder {
namespace {

// Wrapping 16-bit arithmetic.
int16_t Add(int16_t a, int16_t b) {
  // The sum is formed as int and then cut to 16 bits: 32767 + 1 becomes -32768.
  return static_cast<int16_t>(a + b);
}
int16_t Sub(int16_t a, int16_t b) {
  return static_cast<int16_t>(a - b);
}
int16_t Scaled(int16_t x, int16_t k) {
  // Wraps before multiplying: x = 10000 gives 40000, which becomes -25536.
  const int16_t x4 = static_cast<int16_t>(x * 4);
  return static_cast<int16_t>((int32_t{x4} * k) >> 16);
}

// The one-dimensional transform, in place on x[0], x[stride], ... x[7 * stride].
void Transform1D(int16_t* x, int stride) {
  // All eight inputs are read first because the outputs overwrite them.
  const int16_t x0 = x[0], x1 = x[stride], x2 = x[2 * stride], x3 = x[3 * stride];
  const int16_t x4 = x[4 * stride], x5 = x[5 * stride], x6 = x[6 * stride], x7 = x[7 * stride];

  const int16_t t10 = Add(x0, x4);
  const int16_t t11 = Sub(x0, x4);
  const int16_t t13 = Add(x2, x6);
  const int16_t t12 = Sub(Scaled(Sub(x2, x6), kK1), t13);
  const int16_t e0 = Add(t10, t13);
  const int16_t e3 = Sub(t10, t13);
  const int16_t e1 = Add(t11, t12);
  const int16_t e2 = Sub(t11, t12);

  const int16_t z13 = Add(x5, x3);
  const int16_t z10 = Sub(x5, x3);
  const int16_t z11 = Add(x1, x7);
  const int16_t z12 = Sub(x1, x7);
  const int16_t o7 = Add(z11, z13);
  const int16_t o11 = Scaled(Sub(z11, z13), kK1);
  const int16_t a = Add(Scaled(z10, kK4), Scaled(z12, kK2));
  const int16_t b = Add(Scaled(z10, kK2), Scaled(z12, kK3));
  const int16_t o6 = Sub(b, o7);
  const int16_t o5 = Sub(o11, o6);
  const int16_t o4 = Add(a, o5);

  x[0] = Add(e0, o7);
  x[7 * stride] = Sub(e0, o7);
  x[stride] = Add(e1, o6);
  x[6 * stride] = Sub(e1, o6);
  x[2 * stride] = Add(e2, o5);
  x[5 * stride] = Sub(e2, o5);
  x[4 * stride] = Add(e3, o4);
  x[3 * stride] = Sub(e3, o4);
}

}  // namespace

void InverseTransformBlock(const int16_t* coefficients, const int16_t* dequant, uint8_t* samples) {
  int16_t work[64];
  for (int i = 0; i < 64; ++i) {
    work[i] = static_cast<int16_t>(coefficients[i] * dequant[i]);
  }
  for (int u = 0; u < 8; ++u) Transform1D(work + u, 8);      // columns
  for (int v = 0; v < 8; ++v) Transform1D(work + v * 8, 1);  // rows
  for (int i = 0; i < 64; ++i) {
    // The shift rounds towards minus infinity: -200 >> 5 is -7, giving 121, where a division by 32
    // would give 122.
    const int s = (work[i] >> 5) + 128;
    samples[i] = static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
  }
}

}  // namespace zkm37::decoder
