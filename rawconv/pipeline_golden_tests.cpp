// Every raw pipeline's bitmap pinned by hash: each row of
// golden/pipeline_output.txt names a synthetic picture, the mode and selector
// that choose the pipeline, the sample width, the hash of the raw image made
// from the picture and the hash of the bitmap file the converter writes. The
// fast paths and the plain reference code (ZKM37_FORCE_SCALAR=1) must both
// write that file. The table is regenerated only by scripts/regen-golden.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/testing/golden_table.h"
#include "rawconv/pipeline_table.h"
#include "rawconv/raw_encoder.h"
#include "rawconv/vqraw2bmp.h"

namespace zkm37::rawconv {
namespace {

namespace fs = std::filesystem;

const std::string kTablePath =
    std::string(ZKM37_SOURCE_DIR) + "/rawconv/golden/pipeline_output.txt";

// Columns of the table.
enum Column { kInput, kMode, kSelector, kSamples, kInputHash, kOutputHash, kPaths, kColumns };

using golden::SplitMix;

// RGB pixels, top row first, in integer arithmetic only: "scene:SEED" has
// gradients, a checkered patch with hard edges and a little noise;
// "noise:SEED" is noise alone.
std::vector<uint8_t> Picture(const std::string& input, int width, int height) {
  const size_t colon = input.find(':');
  if (colon == std::string::npos) return {};
  const std::string kind = input.substr(0, colon);
  uint64_t state = std::strtoull(input.c_str() + colon + 1, nullptr, 10);
  if (kind != "scene" && kind != "noise") return {};
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  uint8_t* p = rgb.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint64_t r = SplitMix(state);
      int c[3];
      if (kind == "noise") {
        c[0] = static_cast<int>(r & 255);
        c[1] = static_cast<int>((r >> 8) & 255);
        c[2] = static_cast<int>((r >> 16) & 255);
      } else {
        c[0] = 20 + x * 200 / width;
        c[1] = 30 + y * 180 / height;
        c[2] = 200 - (x + y) * 150 / (width + height);
        const bool patch = x > width / 2 && x < width * 3 / 4 && y > height / 4 && y < height / 2;
        if (patch && ((x / 8 + y / 8) % 2 == 0)) c[0] = c[1] = c[2] = 235;
        for (int& v : c) v += static_cast<int>(r % 7) - 3;
      }
      for (int v : c) *p++ = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return rgb;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PipelineGoldenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zkm37-rawconv-golden-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    const char* force = std::getenv("ZKM37_FORCE_SCALAR");
    if (force != nullptr) savedForce_ = force;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    if (savedForce_) {
      setenv("ZKM37_FORCE_SCALAR", savedForce_->c_str(), 1);
    } else {
      unsetenv("ZKM37_FORCE_SCALAR");
    }
  }

  // The bitmap file's hash, or "" when the conversion failed.
  std::string Convert(int32_t mode, uint32_t selector, const std::vector<uint8_t>& image,
                      bool plain) {
    setenv("ZKM37_FORCE_SCALAR", plain ? "1" : "0", 1);
    const fs::path out = dir_ / "out.bmp";
    if (VQRaw2BMP(mode, selector, nullptr, image.data(), static_cast<int32_t>(image.size()),
                  out.c_str()) != 1) {
      return "";
    }
    return golden::HashHex(ReadAll(out));
  }

  fs::path dir_;
  std::optional<std::string> savedForce_;
};

TEST_F(PipelineGoldenTest, EveryPipelineWritesItsBitmap) {
  golden::Table table;
  std::string error;
  ASSERT_TRUE(golden::ReadTable(kTablePath, table, error)) << error;
  ASSERT_FALSE(table.rows.empty());
  for (golden::Row& row : table.rows) {
    SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row.fields[kPaths]);
    ASSERT_EQ(row.fields.size(), size_t{kColumns});
    const int32_t mode = std::stoi(row.fields[kMode]);
    const auto selector = static_cast<uint32_t>(std::stoul(row.fields[kSelector]));
    const bool eightBit = row.fields[kSamples] == "8-bit";
    ASSERT_TRUE(eightBit || row.fields[kSamples] == "16-bit") << row.fields[kSamples];
    const auto pipeline = ChoosePipeline(mode, selector);
    ASSERT_TRUE(pipeline);
    const std::vector<uint8_t> rgb =
        Picture(row.fields[kInput], pipeline->sampleWidth(), pipeline->sampleHeight());
    ASSERT_FALSE(rgb.empty()) << row.fields[kInput];
    const std::vector<uint8_t> image = MakeRawImageFor(*pipeline, rgb, eightBit);

    const std::string plain = Convert(mode, selector, image, true);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(Convert(mode, selector, image, false), plain) << "the fast paths differ";
    if (golden::Regenerating()) {
      row.fields[kInputHash] = golden::HashHex(image);
      row.fields[kOutputHash] = plain;
    } else {
      EXPECT_EQ(golden::HashHex(image), row.fields[kInputHash]) << "the raw image changed";
      EXPECT_EQ(plain, row.fields[kOutputHash]);
    }
  }
  if (golden::Regenerating()) {
    ASSERT_TRUE(golden::WriteTable(kTablePath, table, error)) << error;
  }
}

}  // namespace
}  // namespace zkm37::rawconv
