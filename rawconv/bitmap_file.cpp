/*
 * Lays out the 54 header bytes in memory, then sends them and the caller's pixels to an output
 * file that takes the target's place at Commit.
 */
#include "rawconv/bitmap_file.h"

#include <span>

#include "common/bitmap.h"
#include "common/byte_io.h"
#include "platform/files/safe_file.h"

namespace zkm37::rawconv {

std::array<uint8_t, kBitmapFileHeadersSize> BitmapFileHeaders(int width, int height) {
  BitmapFileHeader file;
  BitmapInfoHeader info;
  MakeBitmap24Headers(static_cast<uint32_t>(width), static_cast<uint32_t>(height), file, info);
  std::array<uint8_t, kBitmapFileHeadersSize> out{};
  LeWriter w(out);
  w.U16(file.type);
  w.U32(file.fileSize);
  w.U16(file.reserved1);
  w.U16(file.reserved2);
  w.U32(file.pixelOffset);
  // The fields above take 2 + 4 + 2 + 2 + 4 = 14 bytes, so the 40-byte header fills out exactly.
  WriteBitmapInfoHeader(info, std::span<uint8_t, 40>(out.data() + 14, 40));
  return out;
}

ConvertStatus WriteBitmapFile(const char* path, int width, int height, const uint8_t* pixels) {
  if (!path) return ConvertStatus::kCannotCreateOutput;
  files::OutputFile out;
  if (!out.Open(path)) return ConvertStatus::kCannotCreateOutput;
  const auto headers = BitmapFileHeaders(width, height);
  // Widening comes before the multiplication, so the product is not limited to int; 1280 x 960
  // gives 3686400 bytes.
  const size_t pixelBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  // Leaving without Commit removes the temporary file; the target stays as it was.
  if (!out.Write(headers) || !out.Write(std::span<const uint8_t>(pixels, pixelBytes)) ||
      !out.Commit()) {
    return ConvertStatus::kWriteFailed;
  }
  return ConvertStatus::kOk;
}

}  // namespace zkm37::rawconv
