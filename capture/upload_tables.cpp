/*
 * Scales two base tables by four fractions at compile time and hands out references to the
 * resulting luma and chroma pairs. Nothing changes at run time, so a returned reference stays
 * valid for the whole program. The assertions pin chosen entries, so a change of scale or rounding
 * that moves them stops the build.
 */
#include "capture/upload_tables.h"

namespace zkm37::capture {

namespace {

// The example tables of the JPEG standard (luminance, chrominance), natural order.
constexpr std::array<uint8_t, 64> kExampleLuma = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<uint8_t, 64> kExampleChroma = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Quality type t scales the examples by num/den (1/10, 1/5, 2/5, 3/10),
// rounding exact halves up.
constexpr std::array<std::array<uint32_t, 2>, 4> kScale = {{{1, 10}, {1, 5}, {2, 5}, {3, 10}}};

constexpr std::array<uint8_t, 64> Scaled(const std::array<uint8_t, 64>& table, unsigned type) {
  std::array<uint8_t, 64> out{};
  const uint32_t num = kScale[type][0];
  const uint32_t den = kScale[type][1];
  for (size_t i = 0; i < 64; ++i) {
    // Adding half the divisor rounds to nearest: 55 at 1/10 is (110 + 10) / 20 = 6, and 11 at 3/10
    // is (66 + 10) / 20 = 3. Results run from 1 (10 at 1/10) to 48 (121 at 2/5), so no entry
    // becomes zero or overflows a byte.
    out[i] = static_cast<uint8_t>((2 * table[i] * num + den) / (2 * den));
  }
  return out;
}

constexpr std::array<QuantTablePair, 4> kTables = {{
    {Scaled(kExampleLuma, 0), Scaled(kExampleChroma, 0)},
    {Scaled(kExampleLuma, 1), Scaled(kExampleChroma, 1)},
    {Scaled(kExampleLuma, 2), Scaled(kExampleChroma, 2)},
    {Scaled(kExampleLuma, 3), Scaled(kExampleChroma, 3)},
}};

// 16 * 3/10 = 4.8 gives 5, and 61 * 3/10 = 18.3 gives 18.
static_assert(kTables[3].luma[0] == 5 && kTables[3].luma[7] == 18);
static_assert(kTables[3].chroma[3] == 14 && kTables[3].chroma[4] == 30);
static_assert(kTables[0].luma[7] == 6);  // 61 / 10 = 6.1; 55 / 10 = 5.5 rounds up to 6
static_assert(kTables[0].luma[15] == 6);

}  // namespace

const QuantTablePair& UploadTables(unsigned qualityType) {
  // The fallback is the 3/10 scale, which is finer than type 2's 2/5.
  return kTables[qualityType < kTables.size() ? qualityType : 3];
}

}  // namespace zkm37::capture
