/*
 * Builds a quantisation table on request by scaling one of two constant 64-entry examples by the
 * fraction for the quality type; each call computes a fresh array and returns it by value.
 */
#include "common/quant_tables.h"

#include <cstddef>

namespace zkm37 {
namespace {

constexpr uint8_t kExampleLuma[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                      58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                      22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                      77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                      103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};

constexpr uint8_t kExampleChroma[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

struct Fraction {
  uint32_t num;
  uint32_t den;
};
// Indexed by quality type and not in rising order: type 3 (3/10) quantises more finely than type 2
// (2/5).
constexpr Fraction kQualityScale[kQualityTypeCount] = {{1, 10}, {1, 5}, {2, 5}, {3, 10}};

// floor(value * num / den + 1/2) in exact integers; a quantiser of 0 would
// divide by zero in the camera, so 1 at least.
QuantTable Scale(const uint8_t (&example)[64], unsigned qualityType) {
  // A type above 3 is clamped to the last entry, which keeps the index inside the array.
  const Fraction s =
      kQualityScale[qualityType < kQualityTypeCount ? qualityType : kQualityTypeCount - 1];
  QuantTable q{};
  for (size_t i = 0; i < 64; ++i) {
    // Doubling both sides brings the half into integers: 55 at 1/10 gives (110 + 10) / 20 = 6.
    const uint32_t v = (2 * example[i] * s.num + s.den) / (2 * s.den);
    // The cast loses nothing: the largest entry, 121, at 2/5 gives 48.
    q[i] = static_cast<uint8_t>(v == 0 ? 1 : v);
  }
  return q;
}

}  // namespace

QuantTable BaseLumaTable(unsigned qualityType) {
  return Scale(kExampleLuma, qualityType);
}

QuantTable BaseChromaTable(unsigned qualityType) {
  return Scale(kExampleChroma, qualityType);
}

}  // namespace zkm37
