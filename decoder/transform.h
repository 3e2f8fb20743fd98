// Dequantisation and the 16-bit fast inverse transform (Arai-Agui-Nakajima,
// scale factors folded into the dequantisation tables), column pass then row
// pass. The arithmetic is fixed to the bit:
// - every value is signed 16-bit; additions and subtractions wrap;
// - dequantisation keeps the low 16 bits of coefficient x quantiser;
// - a scaled product is M(x, K) = (wrap16(4x) * K) >> 16, arithmetic shift;
// - a sample is (y >> 5) + 128, clamped to 0..255.
// InverseTransformBlock is the plain reference; the vector MCU kernels
// (mcu_kernels.h) must give identical bytes.
#pragma once

#include <cstdint>

namespace zkm37::decoder {

// The four multipliers of the scaled products, in units of 1/16384.
inline constexpr int16_t kK1 = 23170;   // sqrt(2)
inline constexpr int16_t kK2 = -12540;  // 1.082392 - 1.847759
inline constexpr int16_t kK3 = 30273;   // 1.847759
inline constexpr int16_t kK4 = -30353;  // stands where -1.847759 would; the camera's value

// Dequantises `coefficients` (64, natural order) with `dequant` and writes the
// 8x8 samples, row-major, to `samples`.
void InverseTransformBlock(const int16_t* coefficients, const int16_t* dequant, uint8_t* samples);

}  // namespace zkm37::decoder
