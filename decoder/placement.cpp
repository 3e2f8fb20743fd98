/*
 * Maps decoded blocks into planar I420 pictures and trims finished pictures to their output size.
 * Row pointers, laid out once per picture size, let the scalar kernel transform six blocks and
 * place them by row and column without handling plane strides. The crop and decimation steps then
 * work on whole pictures of fixed size.
 */
#include "decoder/placement.h"

#include <cstring>

#include "decoder/mcu_kernels.h"
#include "decoder/transform.h"

namespace zkm37::decoder {

bool RowLayout::Build(uint8_t* picture, uint32_t width, uint32_t height) {
  // Only the size is compared, so a new `picture` address with the same size keeps the old row
  // pointers until Clear() is called.
  if (BuiltFor(width, height)) return false;
  const size_t lumaSize = size_t{width} * height;
  for (uint32_t r = 0; r < height; ++r) rows_[r] = picture + size_t{r} * width;
  for (uint32_t r = 0; r < height / 2; ++r) {
    rows_[height + r] = picture + lumaSize + size_t{r} * (width / 2);
    // Cr follows luma and a quarter-size Cb plane: at 320x240 it starts at 76800 * 5 / 4 = 96000.
    rows_[height + height / 2 + r] = picture + lumaSize * 5 / 4 + size_t{r} * (width / 2);
  }
  width_ = width;
  height_ = height;
  ++buildCount_;
  return true;
}

void PlaceMcu(const uint8_t (&samples)[6][64], uint8_t* const* lumaRows, uint8_t* const* cbRows,
              uint8_t* const* crRows, unsigned lumaColumn, unsigned chromaColumn) {
  for (unsigned b = 0; b < 4; ++b) {
    const unsigned top = (b / 2) * 8;
    const unsigned left = lumaColumn + (b % 2) * 8;
    for (unsigned i = 0; i < 8; ++i) {
      for (unsigned j = 0; j < 8; ++j) lumaRows[top + i][left + j] = samples[b][i * 8 + j];
    }
  }
  for (unsigned i = 0; i < 8; ++i) {
    for (unsigned j = 0; j < 8; ++j) {
      cbRows[i][chromaColumn + j] = samples[4][i * 8 + j];
      crRows[i][chromaColumn + j] = samples[5][i * 8 + j];
    }
  }
}

// Ignores the DC-only hint and runs the full transform on each block, so a wrong hint cannot alter
// the samples.
void McuKernelScalar(int16_t* coefficients, const bool* /*dcOnly*/, const int16_t* dequantLuma,
                     const int16_t* dequantChroma, const McuPlanes& planes) {
  uint8_t samples[6][64];
  for (unsigned b = 0; b < kBlocksPerMcu; ++b) {
    InverseTransformBlock(coefficients + b * 64, b < 4 ? dequantLuma : dequantChroma, samples[b]);
  }
  PlaceMcu(samples, planes.luma, planes.cb, planes.cr, planes.lumaColumn, planes.chromaColumn);
  std::memset(coefficients, 0, kMcuCoefficients * sizeof(int16_t));
}

void CropTo160x120(const uint8_t* source, uint8_t* destination) {
  // Luma rows 0..119, then Cb rows 0..59 and Cr rows 0..59 of the 160x128
  // picture (whose chroma planes start at 160*128 and 160*128*5/4).
  std::memcpy(destination, source, 160 * 120);
  std::memcpy(destination + 160 * 120, source + 160 * 128, 80 * 60);
  std::memcpy(destination + 160 * 120 + 80 * 60, source + 160 * 128 * 5 / 4, 80 * 60);
}

namespace {

// Keeps rows and columns that are not 3 modulo 4 of a width x height plane.
uint8_t* DecimatePlane(const uint8_t* source, unsigned width, unsigned height, uint8_t* out) {
  for (unsigned r = 0; r < height; ++r) {
    if (r % 4 == 3) continue;
    const uint8_t* row = source + size_t{r} * width;
    // Copies three of every four columns, so `width` must be a multiple of 4; 320 columns give
    // 240.
    for (unsigned c = 0; c < width; c += 4) {
      *out++ = row[c];
      *out++ = row[c + 1];
      *out++ = row[c + 2];
    }
  }
  // The end position lets the next plane follow without a gap: 240 * 180 = 43200 luma bytes, then
  // 120 * 90 = 10800 per chroma plane.
  return out;
}

}  // namespace

void DecimateTo240x180(const uint8_t* source, uint8_t* destination) {
  uint8_t* out = DecimatePlane(source, 320, 240, destination);
  out = DecimatePlane(source + 320 * 240, 160, 120, out);
  DecimatePlane(source + 320 * 240 * 5 / 4, 160, 120, out);
}

}  // namespace zkm37::decoder
