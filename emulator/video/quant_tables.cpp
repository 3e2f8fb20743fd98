/*
 * Pairs the shared luminance and chrominance tables of one quality type.
 */
#include "emulator/video/quant_tables.h"

namespace zkm37::emulator {
QuantTablePair QualityTables(unsigned qualityType) {
  return {BaseLumaTable(qualityType), BaseChromaTable(qualityType)};
}

}  // namespace zkm37::emulator
