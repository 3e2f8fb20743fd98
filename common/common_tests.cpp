/*
 * Checks the shared helpers against values worked out by hand: the byte cursors at the ends of
 * their buffers, stream format sizes, picture geometry, bitmap headers and status codes.
 */
#include <gtest/gtest.h>

#include <array>

#include "common/bitmap.h"
#include "common/byte_io.h"
#include "common/i420.h"
#include "common/raw_still.h"
#include "common/status.h"
#include "common/stream_formats.h"

namespace zkm37 {
namespace {

TEST(ByteIo, ReaderStopsAtTheEndAndReportsIt) {
  const std::array<uint8_t, 7> bytes = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
  LeReader r(bytes);
  EXPECT_EQ(r.U8(), 0x01);
  EXPECT_EQ(r.U16(), 0x1234);
  EXPECT_EQ(r.U32(), 0x12345678u);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.U8(), 0);  // past the end
  EXPECT_FALSE(r.ok());
  // The failed read did not move the cursor.
  EXPECT_EQ(r.position(), 7u);

  EXPECT_EQ(ReadLe32At(bytes, 3), 0x12345678u);
  EXPECT_FALSE(ReadLe32At(bytes, 4).has_value());
  // Adding 2 to this offset would wrap round to 1; the reader compares by subtraction, so it still
  // refuses.
  EXPECT_FALSE(ReadLe16At(bytes, SIZE_MAX).has_value());
  EXPECT_FALSE(ReadU8At(bytes, 7).has_value());
}

TEST(ByteIo, WriterNeverWritesPastTheBuffer) {
  std::array<uint8_t, 6> bytes{};
  // The span covers 5 of the 6 bytes. After U32 one byte is left, and U16 must not write even half
  // of its value there.
  LeWriter w(std::span<uint8_t>(bytes.data(), 5));
  w.U32(0xAABBCCDD);
  w.U16(0x1122);  // does not fit
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(bytes, (std::array<uint8_t, 6>{0xDD, 0xCC, 0xBB, 0xAA, 0, 0}));
}

TEST(StreamFormats, TableAndDerivedSizes) {
  for (const auto& f : kStreamFormats) {
    // I420 holds full-size luma and two quarter-size chroma planes, hence 3 / 2.
    EXPECT_EQ(f.imageSize, f.outputWidth * f.outputHeight * 3 / 2);
    EXPECT_EQ(f.decodeWidth % 16, 0u);
    EXPECT_EQ(f.decodeHeight % 16, 0u);
  }
  EXPECT_EQ(FindStreamFormat(240, 180), 2u);
  EXPECT_FALSE(FindStreamFormat(320, 200).has_value());
  // 640x480 with a 1023-byte packet: E = 640*480*10/23 = 133565.
  EXPECT_EQ(RawFrameCapacity(1023, kStreamFormats[5]), 1023u + 200347u + 15u);
  // 204800 / 15 gives 13653 in whole division.
  EXPECT_EQ(FrameEstimate(kStreamFormats[0]), 160u * 128 * 10 / 15);
}

TEST(I420, GeometryAndStillMarker) {
  constexpr I420Layout l{176, 144};
  static_assert(l.totalSize() == 38016);
  EXPECT_EQ(l.cbOffset(), 25344u);
  // Each chroma plane is 88 * 72 = 6336 bytes, and 25344 + 2 * 6336 = 38016.
  EXPECT_EQ(l.crOffset(), 25344u + 6336u);
  std::vector<uint8_t> pic(l.totalSize(), 0x80);
  EXPECT_FALSE(StillMarker(pic, l));
  // Changing the last luma byte by one is enough to set the marker.
  pic[l.lumaSize() - 1] = 0x81;
  EXPECT_TRUE(StillMarker(pic, l));
}

TEST(Bitmap, HeadersOfTheLibrarysBitmap) {
  BitmapFileHeader file;
  BitmapInfoHeader info;
  MakeBitmap24Headers(rawstill::kLibraryBitmapWidth, rawstill::kLibraryBitmapHeight, file, info);
  // Copied first, because EXPECT_EQ takes references and a packed field cannot be bound to one.
  EXPECT_EQ(uint32_t{file.fileSize}, rawstill::kLibraryBitmapFileSize);
  EXPECT_EQ(uint32_t{file.pixelOffset}, 54u);
  std::array<uint8_t, 40> bytes{};
  WriteBitmapInfoHeader(info, bytes);
  EXPECT_EQ(LoadLe32(&bytes[4]), 1280u);
  EXPECT_EQ(LoadLe16(&bytes[14]), 24u);
  auto back = ReadBitmapInfoHeader(bytes);
  ASSERT_TRUE(back.has_value());
  // A row of 1280 * 3 = 3840 bytes is already a multiple of 4, so no padding is added.
  EXPECT_EQ(uint32_t{back->imageSize}, 1280u * 960 * 3);
  EXPECT_FALSE(ReadBitmapInfoHeader(std::span<const uint8_t>(bytes.data(), 39)).has_value());
  // 9 bytes of pixels round up to 12, and 1 byte to 4.
  EXPECT_EQ(BitmapStride(3, 24), 12u);
  EXPECT_EQ(BitmapStride(1, 8), 4u);
}

TEST(Status, UsualValues) {
  EXPECT_EQ(static_cast<uint32_t>(STATUS_INSUFFICIENT_RESOURCES), 0xC000009Au);
  EXPECT_EQ(static_cast<uint32_t>(STATUS_BUFFER_OVERFLOW), 0x80000005u);
  // The top bit is set, so the value is negative as an NTSTATUS and does not count as success.
  EXPECT_TRUE(NT_SUCCESS(STATUS_BUFFER_OVERFLOW) == false);
  EXPECT_EQ(static_cast<uint32_t>(E_INVALIDARG), 0x80070057u);
  EXPECT_STREQ(ResultName(DCX_E_BUSY), "DCX_E_BUSY");
  EXPECT_TRUE(FAILED(DCX_E_NO_DATA));
}

}  // namespace
}  // namespace zkm37
