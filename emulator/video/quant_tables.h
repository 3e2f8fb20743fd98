// The quantisation tables a host uploads to the camera, by quality type.
//
// Each quality type scales the example luminance and chrominance tables of the
// JPEG standard (natural, row-major order) by a fixed factor, rounding exact
// halves up: type 0 by 1/10, 1 by 1/5, 2 by 2/5, 3 by 3/10. Hosts upload one
// pair into registers 0x2800-0x283F (luminance) and 0x2840-0x287F
// (chrominance); the camera codes every frame with what it holds there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zkm37::emulator {

using QuantTable = std::array<uint8_t, 64>;

struct QuantTablePair {
  QuantTable luma;
  QuantTable chroma;
};

// Quality types 0 to 3; anything else gives type 3.
QuantTablePair QualityTables(unsigned qualityType);

// The camera's registers holding the tables.
inline constexpr uint16_t kLumaQuantRegister = 0x2800;
inline constexpr uint16_t kChromaQuantRegister = 0x2840;

}  // namespace zkm37::emulator
