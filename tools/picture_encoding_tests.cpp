/*
 * Checks the converter and both encoders against known colours and by decoding their output again
 * with libpng and TurboJPEG. A ramp picture, with luma changing across and chroma down, gives the
 * round trips structure to compare. PNG must return the converted pixels exactly, JPEG only come
 * close to the source planes, and pictures that break their layout must be refused.
 */
#include "tools/picture_encoding.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <cstdlib>

namespace zkm37::tools {
namespace {

// A picture with structure in every plane: luma ramps across, chroma down.
std::vector<uint8_t> Ramp(const I420Layout& layout) {
  // Sized for 64x48 without wrapping: luma ends at 16 + 63 * 2 = 142, Cb at 64 + 23 * 8 = 248 and
  // Cr at 192 - 184 = 8. A taller picture would overflow Cb.
  std::vector<uint8_t> p(layout.totalSize());
  for (uint32_t y = 0; y < layout.height; ++y) {
    for (uint32_t x = 0; x < layout.width; ++x) p[y * layout.width + x] = uint8_t(16 + x * 2);
  }
  for (size_t y = 0; y < layout.chromaHeight(); ++y) {
    for (size_t x = 0; x < layout.chromaWidth(); ++x) {
      p[layout.cbOffset() + y * layout.chromaWidth() + x] = uint8_t(64 + y * 8);
      p[layout.crOffset() + y * layout.chromaWidth() + x] = uint8_t(192 - y * 8);
    }
  }
  return p;
}

TEST(PictureEncoding, FullRangeColoursBecomeTheirRgb) {
  struct Case {
    uint8_t y, cb, cr;
    uint8_t r, g, b;
  };
  const Case cases[] = {
      {128, 128, 128, 128, 128, 128}, {255, 128, 128, 255, 255, 255}, {0, 128, 128, 0, 0, 0},
      {76, 85, 255, 254, 0, 0},       {150, 44, 21, 0, 255, 1},       {29, 255, 107, 0, 0, 255},
      {255, 0, 255, 255, 208, 28},  // red beyond 255: clamped, not wrapped
  };
  const I420Layout layout{2, 2};
  for (const Case& c : cases) {
    // Four luma bytes and one of each chroma, the smallest picture the layout rules allow; its
    // first pixel stands for all four.
    const std::vector<uint8_t> picture = {c.y, c.y, c.y, c.y, c.cb, c.cr};
    const auto rgb = I420ToRgb(picture, layout);
    EXPECT_NEAR(rgb[0], c.r, 1) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    EXPECT_NEAR(rgb[1], c.g, 1) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    EXPECT_NEAR(rgb[2], c.b, 1) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
  }
}

TEST(PictureEncoding, PngHoldsExactlyTheConvertedPicture) {
  const I420Layout layout{64, 48};
  const auto picture = Ramp(layout);
  std::vector<uint8_t> png;
  std::string error;
  ASSERT_TRUE(EncodePng(picture, layout, png, error)) << error;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  // The format has to be chosen before PNG_IMAGE_SIZE, which derives the buffer size from it.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
  EXPECT_EQ(image.width, 64u);
  EXPECT_EQ(image.height, 48u);
  EXPECT_EQ(decoded, I420ToRgb(picture, layout));
}

TEST(PictureEncoding, JpegKeepsThePlanesClose) {
  const I420Layout layout{64, 48};
  const auto picture = Ramp(layout);
  std::vector<uint8_t> jpeg;
  std::string error;
  ASSERT_TRUE(EncodeJpeg(picture, layout, 95, jpeg, error)) << error;
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  ASSERT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &space), 0);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  EXPECT_EQ(sub, TJSAMP_420);
  std::vector<uint8_t> planes(layout.totalSize());
  // Padding 1 leaves no gaps between rows, so the decoded planes line up byte for byte with the
  // I420 source.
  ASSERT_EQ(tjDecompressToYUV2(tj, jpeg.data(), jpeg.size(), planes.data(), w, 1, h, 0), 0);
  tjDestroy(tj);
  long error_sum = 0;
  for (size_t i = 0; i < planes.size(); ++i) error_sum += std::abs(planes[i] - picture[i]);
  EXPECT_LT(double(error_sum) / double(planes.size()), 2.0);
}

TEST(PictureEncoding, APictureThatDoesNotFitItsSizeIsRefused) {
  std::vector<uint8_t> out;
  std::string error;
  const std::vector<uint8_t> shortPicture(100);
  EXPECT_FALSE(EncodePng(shortPicture, {64, 48}, out, error));
  EXPECT_NE(error.find("64x48"), std::string::npos) << error;
  EXPECT_FALSE(EncodeJpeg(shortPicture, {64, 48}, 90, out, error));
  // Empty data with a 0x0 layout is caught by the zero check, before the sizes are compared.
  EXPECT_FALSE(EncodePng({}, {0, 0}, out, error));
}

}  // namespace
}  // namespace zkm37::tools
