#include "emulator/video/quant_tables.h"

namespace zkm37::emulator {
namespace {

// The example tables of the JPEG standard, natural order.
constexpr std::array<uint8_t, 64> kExampleLuma = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

constexpr std::array<uint8_t, 64> kExampleChroma = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

struct Scale {
  unsigned num;
  unsigned den;
};
constexpr Scale kScales[4] = {{1, 10}, {1, 5}, {2, 5}, {3, 10}};

QuantTable Scaled(const std::array<uint8_t, 64>& base, Scale s) {
  QuantTable out{};
  for (size_t i = 0; i < 64; ++i) {
    // floor(base * num / den + 1/2) in exact integers.
    const unsigned q = (2 * base[i] * s.num + s.den) / (2 * s.den);
    out[i] = static_cast<uint8_t>(q == 0 ? 1 : q);
  }
  return out;
}

}  // namespace

QuantTablePair QualityTables(unsigned qualityType) {
  const Scale s = kScales[qualityType < 4 ? qualityType : 3];
  return {Scaled(kExampleLuma, s), Scaled(kExampleChroma, s)};
}

}  // namespace zkm37::emulator
