// Bitmap file and information headers as they are stored (little-endian, packed).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zkm37 {

static_assert(std::endian::native == std::endian::little,
              "the packed bitmap records are laid out for a little-endian host");

#pragma pack(push, 1)
struct BitmapFileHeader {
  uint16_t type;  // "BM"
  uint32_t fileSize;
  uint16_t reserved1;
  uint16_t reserved2;
  uint32_t pixelOffset;
};

struct BitmapInfoHeader {
  uint32_t headerSize;  // 40
  int32_t width;
  int32_t height;  // positive: rows stored bottom-up
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t imageSize;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t colorsUsed;
  uint32_t colorsImportant;
};
#pragma pack(pop)

static_assert(sizeof(BitmapFileHeader) == 14);
static_assert(sizeof(BitmapInfoHeader) == 40);

inline constexpr uint16_t kBitmapType = 0x4D42;  // "BM"
inline constexpr uint32_t kBitmapHeadersSize = 54;
inline constexpr uint32_t kBiRgb = 0;
// FOURCC 'I420' as a bitmap compression code.
inline constexpr uint32_t kFourccI420 = 0x30323449;

// Bytes per row of a bitmap, padded to a multiple of 4.
constexpr uint32_t BitmapStride(uint32_t width, uint32_t bitCount) {
  return ((width * bitCount + 31) / 32) * 4;
}

// The two headers of a bottom-up 24-bit bitmap file of width x height.
void MakeBitmap24Headers(uint32_t width, uint32_t height, BitmapFileHeader& file,
                         BitmapInfoHeader& info);

// Serialise and parse the information header (40 bytes).
void WriteBitmapInfoHeader(const BitmapInfoHeader& info, std::span<uint8_t, 40> out);
std::optional<BitmapInfoHeader> ReadBitmapInfoHeader(std::span<const uint8_t> in);

}  // namespace zkm37
