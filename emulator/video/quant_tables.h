// The quantisation tables a host uploads to the camera, by quality type.
//
// The tables of each quality type are the camera's own (common/quant_tables.h).
// Hosts upload one
// pair into registers 0x2800-0x283F (luminance) and 0x2840-0x287F
// (chrominance); the camera codes every frame with what it holds there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/quant_tables.h"

namespace zkm37::emulator {

using zkm37::QuantTable;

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
