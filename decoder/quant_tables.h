// Quantisation: the camera's four quality types, each a luminance and a
// chrominance table, and the dequantisation tables the inverse transform
// multiplies by (quantiser step times the two scale factors of the fast
// transform at that frequency, with two fraction bits).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/quant_tables.h"

namespace zkm37::decoder {

// The tables the camera quantises with (common/quant_tables.h).
using zkm37::BaseChromaTable;
using zkm37::BaseLumaTable;
using zkm37::kQualityTypeCount;
using zkm37::QuantTable;

using DequantTable = std::array<int16_t, 64>;  // natural order

// The fast transform's scale factors per frequency, 16.16 fixed point.
inline constexpr std::array<int32_t, 8> kScaleFactors = {65536, 90901, 85626, 77062,
                                                         65536, 51491, 35467, 18081};

DequantTable DequantFromBase(const QuantTable& base);

// The dequantisation tables of the current quality type, recomputed only when
// a frame names another type than the last one.
class QualityTables {
 public:
  // Refuses (false, nothing changed) a type above 3.
  bool Select(unsigned qualityType);
  // Back to no quality: the next Select computes the tables.
  void Reset() { current_ = kNone; }

  const DequantTable& luma() const { return luma_; }
  const DequantTable& chroma() const { return chroma_; }
  int current() const { return current_; }
  // How many times the tables were computed (for tests and diagnostics).
  unsigned computeCount() const { return computeCount_; }

 private:
  static constexpr int kNone = -1;
  int current_ = kNone;
  unsigned computeCount_ = 0;
  alignas(32) DequantTable luma_{};
  alignas(32) DequantTable chroma_{};
};

}  // namespace zkm37::decoder
