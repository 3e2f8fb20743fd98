// Snapshots into image files: which snapshots are read, and rows that come
// out the right way up in the PNG and bitmap files.
#include "filters/snapshot_image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "common/bitmap.h"
#include "filters/snapshot_grabber.h"

namespace zkm37::filters {
namespace {

// A 6x2 snapshot whose top row is blue-ish and bottom row red-ish (BGR bytes),
// stored top-down or bottom-up as the header's height sign says.
std::vector<uint8_t> TwoRowSnapshot(bool topDown) {
  const uint32_t stride = BitmapStride(6, 24);  // 20: 18 bytes and 2 of padding
  std::vector<uint8_t> s(kSnapshotHeaderSize + 2 * stride, 0);
  WriteSnapshotHeader(6, topDown ? -2 : 2, std::span<uint8_t, kSnapshotHeaderSize>(s.data(), 44));
  uint8_t* first = s.data() + kSnapshotHeaderSize;
  uint8_t* second = first + stride;
  uint8_t* top = topDown ? first : second;
  uint8_t* bottom = topDown ? second : first;
  for (int x = 0; x < 6; ++x) {
    top[x * 3] = 200;         // blue
    bottom[x * 3 + 2] = 100;  // red
    top[x * 3 + 1] = bottom[x * 3 + 1] = static_cast<uint8_t>(x * 10);
  }
  return s;
}

TEST(SnapshotImage, RefusesWhatIsNotA24BitSnapshot) {
  auto good = TwoRowSnapshot(true);
  std::string why;
  ASSERT_TRUE(ReadSnapshot(good, why)) << why;
  struct Case {
    const char* what;
    size_t keep;
    size_t offset;  // a byte to change (SIZE_MAX: none)
    uint8_t value;
  };
  const Case cases[] = {
      {"header only", 44, SIZE_MAX, 0},
      {"one byte short", good.size() - 1, SIZE_MAX, 0},
      {"shorter than the header", 10, SIZE_MAX, 0},
      {"32 bits a pixel", good.size(), 14, 32},
      {"compressed", good.size(), 16, 1},
      {"zero width", good.size(), 4, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad(good.begin(), good.begin() + static_cast<long>(c.keep));
    if (c.offset != SIZE_MAX) {
      bad[c.offset] = c.value;
      if (c.offset == 4) std::memset(bad.data() + 4, 0, 4);
    }
    EXPECT_FALSE(ReadSnapshot(bad, why)) << c.what;
  }
}

TEST(SnapshotImage, PngAndBitmapKeepTheTopRowOnTop) {
  for (bool topDown : {true, false}) {
    SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
    const auto snapshot = TwoRowSnapshot(topDown);
    std::string why;
    const auto image = ReadSnapshot(snapshot, why);
    ASSERT_TRUE(image) << why;

    const auto png = EncodePng(*image);
    ASSERT_FALSE(png.empty());
    png_image read{};
    read.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&read, png.data(), png.size()));
    read.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(read));
    ASSERT_TRUE(png_image_finish_read(&read, nullptr, rgb.data(), 0, nullptr));
    ASSERT_EQ(read.width, 6u);
    ASSERT_EQ(read.height, 2u);
    EXPECT_EQ(rgb[2], 200);              // top-left blue
    EXPECT_EQ(rgb[18 + 0], 100);         // bottom-left red
    EXPECT_EQ(rgb[18 + 5 * 3 + 1], 50);  // bottom-right green

    const auto bmp = EncodeBitmap(*image);
    ASSERT_EQ(bmp.size(), kBitmapHeadersSize + 40u);
    const auto info = ReadBitmapInfoHeader(std::span<const uint8_t>(bmp).subspan(14));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->height, topDown ? -2 : 2);
    EXPECT_EQ(std::memcmp(bmp.data() + kBitmapHeadersSize, snapshot.data() + 44, 40), 0);
  }
}

}  // namespace
}  // namespace zkm37::filters
