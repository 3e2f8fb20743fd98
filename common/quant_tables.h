// The quantisation tables of the camera's four quality types: the example
// luminance and chrominance tables of the JPEG standard (natural, row-major
// order) scaled by 1/10, 1/5, 2/5 and 3/10 for types 0 to 3, exact halves
// rounded up, never below 1. The driver uploads them, the emulated camera
// codes with them and the decoder dequantises with them: this is their one
// definition.
#pragma once

#include <array>
#include <cstdint>

namespace zkm37 {

inline constexpr unsigned kQualityTypeCount = 4;

using QuantTable = std::array<uint8_t, 64>;  // natural (row-major) order

// Quality types 0 to 3; a higher type gives type 3's table.
QuantTable BaseLumaTable(unsigned qualityType);
QuantTable BaseChromaTable(unsigned qualityType);

}  // namespace zkm37
