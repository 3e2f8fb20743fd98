// Where decoded samples go: the row layout of the work picture, MCU
// placement, and the two geometry steps (crop 160x128 to 160x120, decimate
// 320x240 to 240x180).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zkm37::decoder {

// Start of every picture row of an I420 picture at decode size W x H: luma
// rows 0..H-1, then Cb rows, then Cr rows. Rebuilt only when the size changes.
class RowLayout {
 public:
  static constexpr size_t kMaxRows = 480 + 240 + 240;

  // Lays out a W x H picture at `picture` (H <= 480); false when the size was
  // already the one built for (nothing to do).
  bool Build(uint8_t* picture, uint32_t width, uint32_t height);
  void Clear() { width_ = height_ = 0; }
  bool BuiltFor(uint32_t width, uint32_t height) const {
    return width_ == width && height_ == height && width != 0;
  }

  uint8_t* const* luma() const { return rows_.data(); }
  uint8_t* const* cb() const { return rows_.data() + height_; }
  uint8_t* const* cr() const { return rows_.data() + height_ + height_ / 2; }
  unsigned buildCount() const { return buildCount_; }

 private:
  std::array<uint8_t*, kMaxRows> rows_{};
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  unsigned buildCount_ = 0;
};

// Places six sample blocks (Y0 Y1 Y2 Y3 Cb Cr, 64 row-major samples each).
void PlaceMcu(const uint8_t (&samples)[6][64], uint8_t* const* lumaRows, uint8_t* const* cbRows,
              uint8_t* const* crRows, unsigned lumaColumn, unsigned chromaColumn);

// 160x128 -> 160x120: the top 120 luma rows and 60 rows of each chroma plane.
void CropTo160x120(const uint8_t* source, uint8_t* destination);

// 320x240 -> 240x180: in each plane, keep the samples whose row and column
// are both not 3 modulo 4.
void DecimateTo240x180(const uint8_t* source, uint8_t* destination);

}  // namespace zkm37::decoder
