// A photograph through every older pipeline, each compared with the 1280
// pipeline's picture of the same photograph scaled to its size. The
// pipelines differ (smoothing, sharpening, tone tables, enlargements), so the
// pictures are only alike, but a swapped channel, a flipped or shifted
// picture or a wrong phase falls far below the bound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "rawconv/colour_params.h"
#include "rawconv/pipeline_table.h"
#include "rawconv/raw_encoder.h"
#include "rawconv/vqraw2bmp.h"
#include "tools/photo_reader.h"

namespace zkm37::rawconv {
namespace {

namespace fs = std::filesystem;
using tools::RgbPicture;

// Installed by scripts/setup-deps (lomiri-wallpapers-16.04).
constexpr const char* kPhoto = "/usr/share/backgrounds/Dragonfly_by_Bolly.jpg";

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The converter's bitmap as RGB rows from the top.
RgbPicture ReadBitmap(const fs::path& p) {
  const std::vector<uint8_t> bmp = ReadAll(p);
  RgbPicture out;
  if (bmp.size() < 54) return out;
  out.width = static_cast<int>(LoadLe32(bmp.data() + 18));
  out.height = static_cast<int>(LoadLe32(bmp.data() + 22));
  const size_t row = static_cast<size_t>(out.width) * 3;
  if (bmp.size() != 54 + row * static_cast<size_t>(out.height)) return {};
  out.rgb.resize(row * static_cast<size_t>(out.height));
  for (int r = 0; r < out.height; ++r) {
    const uint8_t* in = bmp.data() + 54 + static_cast<size_t>(out.height - 1 - r) * row;
    uint8_t* o = out.rgb.data() + static_cast<size_t>(r) * row;
    for (int c = 0; c < out.width; ++c) {
      o[3 * c] = in[3 * c + 2];
      o[3 * c + 1] = in[3 * c + 1];
      o[3 * c + 2] = in[3 * c];
    }
  }
  return out;
}

double Psnr(const RgbPicture& a, const RgbPicture& b) {
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.rgb.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class PhotoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zkm37-rawconv-photo-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  RgbPicture Convert(int32_t mode, uint32_t selector, const std::vector<uint8_t>& image) {
    const fs::path out = dir_ / "out.bmp";
    EXPECT_EQ(VQRaw2BMP(mode, selector, nullptr, image.data(), static_cast<int32_t>(image.size()),
                        out.c_str()),
              1);
    return ReadBitmap(out);
  }

  fs::path dir_;
};

TEST_F(PhotoTest, EveryOlderPipelineLooksLikeThe1280One) {
  const std::vector<uint8_t> jpeg = ReadAll(kPhoto);
  if (jpeg.empty()) GTEST_SKIP() << kPhoto << " is missing; scripts/setup-deps installs it";
  RgbPicture photo;
  std::string why;
  ASSERT_TRUE(tools::ReadPhoto(jpeg, &photo, &why)) << why;

  const RgbPicture large = tools::FitPicture(photo, 1024, 768);
  const RgbPicture wide =
      Convert(6, 3,
              MakeLongRawImage(LongHeaderFields{},
                               MosaicFromRgb(large.rgb, 1024, 768, kLongPipelinePhase), false));
  ASSERT_EQ(wide.width, 1280);

  // The older pipelines start from 640x480 samples, so the pictures are
  // compared at that size: the enlarged ones keep no detail that the 1280
  // one could match.
  const RgbPicture small = tools::FitPicture(photo, 640, 480);
  const RgbPicture expected = tools::FitPicture(wide, 640, 480);
  struct Row {
    const char* what;
    int32_t mode;
    uint32_t selector;
  };
  const Row rows[] = {
      {"640S, mode 0", 0, 0}, {"640S, mode 4", 4, 0}, {"800, mode 0", 0, 1}, {"800, mode 4", 4, 1},
      {"800, long", 1, 1},    {"640L", 1, 0},         {"1024U", 1, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const auto row = ChoosePipeline(r.mode, r.selector);
    ASSERT_TRUE(row);
    const RgbPicture picture = Convert(r.mode, r.selector, MakeRawImageFor(*row, small.rgb, false));
    ASSERT_EQ(picture.width, row->width);
    ASSERT_EQ(picture.height, row->height);
    const RgbPicture ours = tools::FitPicture(picture, 640, 480);
    const double psnr = Psnr(ours, expected);
    EXPECT_GT(psnr, 30.0);

    // The same picture upside down, or with red and blue exchanged, is far
    // from it.
    RgbPicture flipped = ours, swapped = ours;
    const size_t line = static_cast<size_t>(ours.width) * 3;
    for (int y = 0; y < ours.height; ++y) {
      std::copy_n(ours.rgb.begin() + static_cast<ptrdiff_t>(line * static_cast<size_t>(y)), line,
                  flipped.rgb.begin() +
                      static_cast<ptrdiff_t>(line * static_cast<size_t>(ours.height - 1 - y)));
    }
    for (size_t i = 0; i < swapped.rgb.size(); i += 3)
      std::swap(swapped.rgb[i], swapped.rgb[i + 2]);
    EXPECT_LT(Psnr(flipped, expected), 20.0);
    EXPECT_LT(Psnr(swapped, expected), 20.0);
    std::printf("  %-14s %.1f dB\n", r.what, psnr);
  }
}

}  // namespace
}  // namespace zkm37::rawconv
