#include "stillcam/sound_preview.h"

#include <gtest/gtest.h>

#include <set>

#include "stillcam/bitmap_block.h"
#include "stillcam/testing/output_fixture.h"

namespace zkm37::stillcam {
namespace {

TEST(SoundPreview, IsAnEightyTwoBySixtyTwoPictureWithFilledRows) {
  UniqueBitmapBlock first(LoadSoundPreviewBitmap());
  UniqueBitmapBlock second(LoadSoundPreviewBitmap());
  ASSERT_TRUE(first && second);
  const BitmapInfoHeader h = testing::BlockHeader(first.get());
  EXPECT_EQ(h.headerSize, 40u);
  EXPECT_EQ(h.width, 82);
  EXPECT_EQ(h.height, 62);
  EXPECT_EQ(h.bitCount, 24);
  EXPECT_EQ(h.compression, 0u);
  EXPECT_EQ(h.imageSize, 248u * 62);  // 246 bytes of pixels and 2 fill bytes a row
  EXPECT_EQ(h.colorsUsed, 0u);
  const uint8_t* pixels = first.get() + 40;
  std::set<uint32_t> colours;
  for (int y = 0; y < 62; ++y) {
    EXPECT_EQ(pixels[248 * y + 246], 0);
    EXPECT_EQ(pixels[248 * y + 247], 0);
    for (int x = 0; x < 82; ++x) {
      const uint8_t* p = pixels + 248 * y + 3 * x;
      colours.insert(p[0] | (p[1] << 8) | (p[2] << 16));
    }
  }
  EXPECT_GT(colours.size(), 4u);  // a drawing, not a blank
  // Every call hands out a block of its own with the same picture.
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(std::memcmp(first.get(), second.get(), 40 + 248 * 62), 0);
}

}  // namespace
}  // namespace zkm37::stillcam
