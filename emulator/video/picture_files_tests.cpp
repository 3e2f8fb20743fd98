// Picture files the camera can be pointed at, and how it frames them.
#include "emulator/video/picture_files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <string>

namespace zkm37::emulator {
namespace {

// Goes by the string's length, so zero bytes among binary samples are kept.
std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// A 3x2 picture with distinct colours.
RgbImage Sample() {
  RgbImage img;
  img.Resize(3, 2);
  const uint8_t px[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 128, 128, 128, 250, 200, 150};
  img.rgb.assign(std::begin(px), std::end(px));
  return img;
}

// Encodes in two passes: the first, with no buffer, only asks for the size, and the second writes.
// The result is then trimmed to the size the second pass reports.
std::vector<uint8_t> EncodePng(const RgbImage& img) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = img.width;
  image.height = img.height;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, img.rgb.data(), 0, nullptr));
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, img.rgb.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// TurboJPEG allocates the buffer itself because buf starts null, so it is copied and given back
// with tjFree. Quality 100 without chroma subsampling keeps neighbouring colours from blending,
// which lets the comparison use a small tolerance.
std::vector<uint8_t> EncodeJpeg(const RgbImage& img) {
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(tj, img.rgb.data(), static_cast<int>(img.width), 0,
                        static_cast<int>(img.height), TJPF_RGB, &buf, &size, TJSAMP_444, 100, 0),
            0);
  std::vector<uint8_t> out(buf, buf + size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

TEST(PictureFiles, DecodesEachKind) {
  const RgbImage want = Sample();
  std::string ppm = "P6\n# a comment\n3 2\n255\n";
  ppm.append(want.rgb.begin(), want.rgb.end());
  // Repeating a byte gives a 16-bit sample that scales back without loss: 200 becomes 51400, and
  // 51400 * 255 / 65535 is 200 again.
  std::string ppm16 = "P6 3 2 65535\n";
  for (uint8_t v : want.rgb) ppm16 += std::string{char(v), char(v)};  // v * 257
  // Six grey samples 0, 3, 6, 9, 12 and 15, with a maximum that does not fill a byte, so the
  // scaling to 255 is exercised.
  std::string pgm = "P5 3 2 15\n";
  for (int i = 0; i < 6; ++i) pgm += char(i * 3);

  const struct {
    const char* kind;
    std::vector<uint8_t> bytes;
    int tolerance;
  } cases[] = {{"ppm", Bytes(ppm), 0},
               {"ppm 16-bit", Bytes(ppm16), 0},
               {"png", EncodePng(want), 0},
               {"jpeg", EncodeJpeg(want), 12}};
  // Only JPEG is lossy, so the other kinds must match sample for sample.
  for (const auto& c : cases) {
    RgbImage got;
    std::string why;
    ASSERT_TRUE(DecodePicture(c.bytes, got, &why)) << c.kind << ": " << why;
    ASSERT_EQ(got.width, 3u) << c.kind;
    ASSERT_EQ(got.height, 2u) << c.kind;
    for (size_t i = 0; i < want.rgb.size(); ++i) {
      EXPECT_NEAR(got.rgb[i], want.rgb[i], c.tolerance) << c.kind << " sample " << i;
    }
  }
  RgbImage grey;
  ASSERT_TRUE(DecodePicture(Bytes(pgm), grey));
  EXPECT_EQ(grey.rgb[3 * 5], 255);     // 15 of 15
  EXPECT_EQ(grey.rgb[3 * 1 + 1], 51);  // 3 of 15, on every channel
}

// Each case also names a piece of the expected reason, so a file refused for some other cause
// fails the test. The zero-sized and too wide pictures carry no samples at all, which means their
// size has to be checked before their length. The cut JPEG loses its last 20 bytes, end marker
// included.
TEST(PictureFiles, RefusesBrokenFiles) {
  std::vector<uint8_t> png = EncodePng(Sample());
  std::vector<uint8_t> jpeg = EncodeJpeg(Sample());
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* says;
  } cases[] = {
      {"empty", {}, "not a PPM"},
      {"text", Bytes("hello"), "not a PPM"},
      {"ascii ppm", Bytes("P3 1 1 255 0 0 0"), "not a PPM"},
      {"ppm without maxval", Bytes("P6 3 2"), "incomplete"},
      {"ppm cut short", Bytes("P6 3 2 255\nabc"), "cut short"},
      {"ppm of size zero", Bytes("P6 0 2 255\n"), "empty or too large"},
      {"ppm too wide", Bytes("P6 9000 1 255\n"), "empty or too large"},
      {"ppm maxval 0", Bytes("P6 1 1 0\nabc"), "1-65535"},
      {"png cut short", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2), "PNG"},
      {"jpeg cut short", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() - 20),
       "JPEG"},
  };
  for (const auto& c : cases) {
    RgbImage got;
    std::string why;
    EXPECT_FALSE(DecodePicture(c.bytes, got, &why)) << c.what;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
  }
  // A file that cannot be read must be named in the reason.
  std::string why;
  RgbImage got;
  EXPECT_FALSE(LoadPictureFile("/nonexistent/p.png", got, &why));
  EXPECT_NE(why.find("/nonexistent/p.png"), std::string::npos);
}

TEST(PictureFiles, PicturesCoverTheFrameAndTakeTurns) {
  // A 40x10 picture, left half red, right half blue, on a 16x16 frame: the
  // middle 10x10 is shown, half red, half blue.
  RgbImage wide;
  wide.Resize(40, 10);
  // The column i % 40 picks the channel, red for 0-19 and blue for 20-39; Resize has left the
  // others at zero.
  for (size_t i = 0; i < 400; ++i) wide.rgb[i * 3 + ((i % 40) < 20 ? 0 : 2)] = 255;
  RgbImage green;
  green.Resize(2, 2);
  for (size_t i = 0; i < 4; ++i) green.rgb[i * 3 + 1] = 200;
  StillPictures source({wide, green}, 1000);
  RgbImage frame;
  frame.Resize(16, 16);
  // The crop starts at column 15 and each frame pixel covers 0.625 of a source pixel. Frame column
  // 1 samples near 15.4, in the red half, and column 14 near 23.6, in the blue half.
  source.Render(999, frame);
  EXPECT_EQ(frame.rgb[(8 * 16 + 1) * 3], 255);       // left: red
  EXPECT_EQ(frame.rgb[(8 * 16 + 14) * 3 + 2], 255);  // right: blue
  // At 1000 ms per picture, 999 still falls in turn 0, 1000 in turn 1, and 2500 in turn 2, which
  // wraps to the first picture.
  source.Render(1000, frame);
  EXPECT_EQ(frame.rgb[(8 * 16 + 8) * 3 + 1], 200);  // the second picture
  source.Render(2500, frame);
  EXPECT_EQ(frame.rgb[(8 * 16 + 1) * 3], 255);  // round again
}

}  // namespace
}  // namespace zkm37::emulator
