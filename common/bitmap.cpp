/*
 * Fills the headers of an uncompressed 24-bit bitmap and converts the information header to and
 * from its stored bytes, with writer and reader taking the fields in the same order.
 */
#include "common/bitmap.h"

#include "common/byte_io.h"

namespace zkm37 {

void MakeBitmap24Headers(uint32_t width, uint32_t height, BitmapFileHeader& file,
                         BitmapInfoHeader& info) {
  // Rows are padded before multiplying: 3 x 2 pixels take 12 bytes a row, so imageSize is 24 and
  // fileSize 78.
  const uint32_t imageSize = BitmapStride(width, 24) * height;
  file = {};
  file.type = kBitmapType;
  file.fileSize = kBitmapHeadersSize + imageSize;
  file.pixelOffset = kBitmapHeadersSize;
  info = {};
  info.headerSize = sizeof(BitmapInfoHeader);
  info.width = static_cast<int32_t>(width);
  info.height = static_cast<int32_t>(height);
  info.planes = 1;
  info.bitCount = 24;
  info.compression = kBiRgb;
  info.imageSize = imageSize;
}

void WriteBitmapInfoHeader(const BitmapInfoHeader& info, std::span<uint8_t, 40> out) {
  LeWriter w(out);
  w.U32(info.headerSize);
  w.S32(info.width);
  w.S32(info.height);
  w.U16(info.planes);
  w.U16(info.bitCount);
  w.U32(info.compression);
  w.U32(info.imageSize);
  w.S32(info.xPelsPerMeter);
  w.S32(info.yPelsPerMeter);
  w.U32(info.colorsUsed);
  w.U32(info.colorsImportant);
}

std::optional<BitmapInfoHeader> ReadBitmapInfoHeader(std::span<const uint8_t> in) {
  LeReader r(in);
  BitmapInfoHeader h{};
  h.headerSize = r.U32();
  h.width = r.S32();
  h.height = r.S32();
  h.planes = r.U16();
  h.bitCount = r.U16();
  h.compression = r.U32();
  h.imageSize = r.U32();
  h.xPelsPerMeter = r.S32();
  h.yPelsPerMeter = r.S32();
  h.colorsUsed = r.U32();
  h.colorsImportant = r.U32();
  // A failed read sticks, so one check covers all fields. 39 bytes give nullopt; bytes after the
  // 40th are ignored.
  if (!r.ok()) return std::nullopt;
  return h;
}

}  // namespace zkm37
