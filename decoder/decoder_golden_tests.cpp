// The decoder's output pinned by hash: each row of golden/reference_output.txt
// names an input frame, its sizes, quality type and gamma index, the input's
// hash and the hash of the picture the reference decoder makes of it. Every
// decoding path this processor runs must give that picture. The table is
// regenerated only by scripts/regen-golden.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "common/testing/golden_table.h"
#include "decoder/frame_decoder.h"
#include "decoder/gamma.h"
#include "decoder/testing/jpeg_helpers.h"
#include "decoder/testing/scan_writer.h"

namespace zkm37::decoder {
namespace {

const std::string kTablePath =
    std::string(ZKM37_SOURCE_DIR) + "/decoder/golden/reference_output.txt";

// Columns of the table.
enum Column { kInput, kSizes, kQuality, kGamma, kInputHash, kOutputHash, kPaths, kColumns };

using golden::SplitMix;

// A scan of random coefficients written with the standard codes: small low
// frequencies, runs of more than sixteen zeros, and some blocks whose last
// coefficient is set (no end of block).
std::vector<uint8_t> CoefficientFrame(uint64_t seed, unsigned width, unsigned height,
                                      uint8_t quality) {
  testing::ScanWriter writer;
  uint64_t state = seed;
  int predictors[3] = {0, 0, 0};
  const unsigned mcus = (width / 16) * (height / 16);
  for (unsigned m = 0; m < mcus; ++m) {
    for (int block = 0; block < 6; ++block) {
      const int component = block < 4 ? 0 : block - 3;
      int zigzag[64] = {};
      zigzag[0] = static_cast<int>(SplitMix(state) % 161) - 80;
      for (int k = 1; k < 12; ++k) {
        const uint64_t r = SplitMix(state);
        if (r % 3 == 0) zigzag[k] = static_cast<int>((r >> 8) % 41) - 20;
      }
      const uint64_t shape = SplitMix(state) % 8;
      if (shape == 0) zigzag[40] = 3;   // a run of more than sixteen zeros before it
      if (shape == 1) zigzag[63] = -2;  // the last coefficient: no end of block
      writer.Block(component == 0, zigzag, predictors[component]);
    }
  }
  const std::vector<uint8_t> scan = writer.Finish();
  return testing::MakeRawFrame(scan, static_cast<int32_t>(scan.size()), quality);
}

std::optional<testing::Pattern> PatternNamed(const std::string& name) {
  if (name == "gradient") return testing::Pattern::kGradient;
  if (name == "edges") return testing::Pattern::kEdges;
  if (name == "noise") return testing::Pattern::kNoise;
  if (name == "scene") return testing::Pattern::kScene;
  return std::nullopt;
}

// The raw frame a row names: "coefficients:SEED" or a picture pattern that
// libjpeg-turbo encodes with the quality type's tables.
std::vector<uint8_t> InputFrame(const std::string& input, unsigned width, unsigned height,
                                uint8_t quality) {
  if (input.rfind("coefficients:", 0) == 0) {
    return CoefficientFrame(std::strtoull(input.c_str() + 13, nullptr, 10), width, height, quality);
  }
  const auto pattern = PatternNamed(input);
  if (!pattern) return {};
  const testing::Picture picture = testing::MakePicture(width, height, *pattern);
  return testing::CameraFrameFromJpeg(testing::EncodeJpeg(picture, quality), quality);
}

std::vector<DecodePaths> PathsHere() {
  std::vector<DecodePaths> paths = {kReferencePaths};
  for (KernelLevel k : {KernelLevel::kScalar, KernelLevel::kSse2, KernelLevel::kAvx2}) {
    if (KernelSupported(k)) paths.push_back({true, k});
  }
  return paths;
}

TEST(DecoderGoldenTest, EveryPathGivesTheReferencePictures) {
  golden::Table table;
  std::string error;
  ASSERT_TRUE(golden::ReadTable(kTablePath, table, error)) << error;
  ASSERT_FALSE(table.rows.empty());
  const std::vector<DecodePaths> paths = PathsHere();
  std::vector<std::unique_ptr<FrameDecoder>> decoders;
  for (const DecodePaths& p : paths) decoders.push_back(FrameDecoder::Create(p));

  for (golden::Row& row : table.rows) {
    SCOPED_TRACE("line " + std::to_string(row.line));
    ASSERT_EQ(row.fields.size(), size_t{kColumns});
    unsigned dw = 0, dh = 0, ow = 0, oh = 0;
    ASSERT_EQ(std::sscanf(row.fields[kSizes].c_str(), "%ux%u>%ux%u", &dw, &dh, &ow, &oh), 4)
        << row.fields[kSizes];
    const auto quality = static_cast<uint8_t>(std::stoi(row.fields[kQuality]));
    const auto gamma = static_cast<uint8_t>(std::stoi(row.fields[kGamma]));
    const std::vector<uint8_t> raw = InputFrame(row.fields[kInput], dw, dh, quality);
    ASSERT_FALSE(raw.empty()) << row.fields[kInput];

    DecoderSettings settings;
    settings.gammaIndex = gamma;
    std::string reference;
    for (size_t i = 0; i < decoders.size(); ++i) {
      std::vector<uint8_t> picture(size_t{ow} * oh * 3 / 2, 0xAA);
      uint32_t bytes = 0;
      ASSERT_TRUE(decoders[i]->Decode(settings, raw, picture, dw, dh, ow, oh, kFourccI420, bytes,
                                      GammaCurveFor(gamma)))
          << KernelLevelName(paths[i].kernel);
      const std::string hash = golden::HashHex(picture);
      if (i == 0) reference = hash;
      EXPECT_EQ(hash, reference) << "fast scan " << paths[i].fastScan << ", kernel "
                                 << KernelLevelName(paths[i].kernel);
    }
    if (golden::Regenerating()) {
      row.fields[kInputHash] = golden::HashHex(raw);
      row.fields[kOutputHash] = reference;
    } else {
      EXPECT_EQ(golden::HashHex(raw), row.fields[kInputHash])
          << "the input frame changed: " << row.fields[kInput];
      EXPECT_EQ(reference, row.fields[kOutputHash]) << row.fields[kPaths];
    }
  }
  if (golden::Regenerating()) {
    ASSERT_TRUE(golden::WriteTable(kTablePath, table, error)) << error;
  }
}

}  // namespace
}  // namespace zkm37::decoder
