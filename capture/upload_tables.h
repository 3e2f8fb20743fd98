// The quantisation tables the camera codes with, as the driver uploads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zkm37::capture {

struct QuantTablePair {
  std::array<uint8_t, 64> luma;  // natural (row-major) order
  std::array<uint8_t, 64> chroma;
};

// The tables of quality type 0..3 (types above 3 give type 3's).
const QuantTablePair& UploadTables(unsigned qualityType);

}  // namespace zkm37::capture
