// MCU kernels: dequantise and inverse-transform the six blocks of one MCU
// (Y0 Y1 Y2 Y3 Cb Cr) and write their samples into the picture. One plain
// kernel (the reference) and vector ones chosen at run time.
#pragma once

#include <cstdint>

namespace zkm37::decoder {

inline constexpr unsigned kBlocksPerMcu = 6;
inline constexpr unsigned kMcuCoefficients = kBlocksPerMcu * 64;

// Where one MCU's samples go: row pointers starting at the MCU's first row of
// each plane, and its first column in luma and in chroma.
struct McuPlanes {
  uint8_t* const* luma;  // 16 rows
  uint8_t* const* cb;    // 8 rows
  uint8_t* const* cr;    // 8 rows
  unsigned lumaColumn;
  unsigned chromaColumn;
};

// `coefficients` holds the six blocks in natural order; dcOnly[b] may be set
// when block b has no AC coefficient (a hint; false is always safe). The
// kernel leaves `coefficients` all zero for the next MCU.
using McuKernel = void (*)(int16_t* coefficients, const bool* dcOnly, const int16_t* dequantLuma,
                           const int16_t* dequantChroma, const McuPlanes& planes);

// The reference: InverseTransformBlock on each block, then placement.
void McuKernelScalar(int16_t* coefficients, const bool* dcOnly, const int16_t* dequantLuma,
                     const int16_t* dequantChroma, const McuPlanes& planes);

#if defined(__x86_64__) || defined(__i386__)
#define ZKM37_DECODER_X86 1
void McuKernelSse2(int16_t* coefficients, const bool* dcOnly, const int16_t* dequantLuma,
                   const int16_t* dequantChroma, const McuPlanes& planes);
void McuKernelAvx2(int16_t* coefficients, const bool* dcOnly, const int16_t* dequantLuma,
                   const int16_t* dequantChroma, const McuPlanes& planes);
#endif

}  // namespace zkm37::decoder
