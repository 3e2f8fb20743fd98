/*
 * Scales base quantiser tables into dequantisation tables and caches the pair for the selected
 * quality type.
 */
#include "decoder/quant_tables.h"

namespace zkm37::decoder {
DequantTable DequantFromBase(const QuantTable& base) {
  DequantTable d{};
  for (size_t i = 0; i < 64; ++i) {
    const int32_t u = static_cast<int32_t>(i % 8);
    const int32_t v = static_cast<int32_t>(i / 8);
    // Each of the two scalings truncates, so merging them could change results. Base 3 in column
    // 1, row 0: 12 * 90901 / 65536 gives 16.
    const int32_t first = 4 * base[i] * kScaleFactors[u] / 65536;
    d[i] = static_cast<int16_t>(first * kScaleFactors[v] / 65536);
  }
  return d;
}

bool QualityTables::Select(unsigned qualityType) {
  if (qualityType >= kQualityTypeCount) return false;
  if (current_ == static_cast<int>(qualityType)) return true;
  luma_ = DequantFromBase(BaseLumaTable(qualityType));
  chroma_ = DequantFromBase(BaseChromaTable(qualityType));
  current_ = static_cast<int>(qualityType);
  ++computeCount_;
  return true;
}

}  // namespace zkm37::decoder
