// The camera's ten gamma curves: T_k[i] = floor(255 * (i / 255)^(1 / g_k)),
// g_k = 1 + 0.2k, in double precision; T_0 is the identity.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zkm37::decoder {

using GammaCurve = std::array<uint8_t, 256>;

// Curve k (0..9); computed once, on first use, and never changed.
const GammaCurve& GammaCurveFor(unsigned k);

// out[i] = curve[in[i]] for n bytes (in and out may be the same).
void ApplyCurve(const GammaCurve& curve, const uint8_t* in, uint8_t* out, size_t n);

#if defined(__x86_64__) || defined(__i386__)
// The same with AVX2 (the caller checks the processor has it): sixteen
// 16-entry byte shuffles by the low nibble, then a tree of blends by the high
// nibble's bits.
void ApplyCurveAvx2(const GammaCurve& curve, const uint8_t* in, uint8_t* out, size_t n);
// The same with AVX-512's byte permutes (CpuFeature::kAvx512, checked by
// the caller): the curve in four registers, two two-register lookups by the
// low seven bits and a blend by the top bit, 64 bytes at a time. Several times
// the speed of the AVX2 one.
void ApplyCurveAvx512Vbmi(const GammaCurve& curve, const uint8_t* in, uint8_t* out, size_t n);
#endif

using CurveFunction = void (*)(const GammaCurve&, const uint8_t*, uint8_t*, size_t);

}  // namespace zkm37::decoder
