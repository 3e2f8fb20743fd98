// Whole frames through every combination of fast paths must give the
// reference's result and bytes: real frames, frames cut short by their
// budget, damaged frames and random bytes, at every size.
#include "decoder/frame_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/bitmap.h"
#include "common/byte_io.h"
#include "common/stream_formats.h"
#include "decoder/testing/jpeg_helpers.h"
#include "decoder/testing/scan_writer.h"

namespace zkm37::decoder {
namespace {

using testing::Pattern;

// Decode size and output size of one request.
struct Size {
  uint32_t dw, dh, ow, oh;
};
// Five decode sizes, with 320x240 appearing twice: decimated and at full size. The first entry
// takes the crop path.
constexpr Size kSizes[] = {{160, 128, 160, 120}, {176, 144, 176, 144}, {320, 240, 240, 180},
                           {320, 240, 320, 240}, {352, 288, 352, 288}, {640, 480, 640, 480}};

struct Result {
  bool ok;
  std::vector<uint8_t> picture;
  // Compares the status and every byte of the picture. For failed frames this also shows that each
  // path left the destination the same.
  bool operator==(const Result&) const = default;
};

// Uses gamma both as the camera's index and to choose the curve passed in, so no public selection
// is involved. The 0x5A fill stays visible wherever nothing is written.
Result DecodeWith(FrameDecoder& d, const std::vector<uint8_t>& raw, const Size& s, uint8_t gamma) {
  Result r{false, std::vector<uint8_t>(size_t{s.ow} * s.oh * 3 / 2, 0x5A)};
  DecoderSettings settings;
  settings.gammaIndex = gamma;
  uint32_t bytes = 0;
  r.ok = d.Decode(settings, raw, r.picture, s.dw, s.dh, s.ow, s.oh, kFourccI420, bytes,
                  GammaCurveFor(gamma));
  return r;
}

// Holds one reference decoder and a list of decoders for the other paths. They live through the
// whole test, so each frame also meets buffers and caches left over from the frame before it.
class FastPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reference_ = FrameDecoder::Create(kReferencePaths);
    ASSERT_TRUE(reference_);
    for (bool fastScan : {false, true}) {
      for (KernelLevel k : {KernelLevel::kScalar, KernelLevel::kSse2, KernelLevel::kAvx2}) {
        // Create would quietly replace an unsupported kernel with a lower one, and the same path
        // would be tested twice. The plain scan with the scalar kernel is the reference itself.
        // With both vector levels present, five combinations remain.
        if (!KernelSupported(k) || (!fastScan && k == KernelLevel::kScalar)) continue;
        fast_.push_back(FrameDecoder::Create({fastScan, k}));
        ASSERT_TRUE(fast_.back());
      }
    }
    // And whatever the environment selects (ZKM37_FORCE_SCALAR).
    fast_.push_back(FrameDecoder::Create(DetectPaths()));
  }

  // Decodes with every path; returns the reference result.
  Result ExpectSame(const std::vector<uint8_t>& raw, const Size& s, uint8_t gamma,
                    const char* what) {
    const Result expected = DecodeWith(*reference_, raw, s, gamma);
    for (auto& d : fast_) {
      const Result got = DecodeWith(*d, raw, s, gamma);
      // The status is compared on its own first, so the output tells a different verdict from
      // different pixels.
      EXPECT_EQ(got.ok, expected.ok) << what << " fastScan=" << d->paths().fastScan
                                     << " kernel=" << KernelLevelName(d->paths().kernel);
      EXPECT_TRUE(got == expected) << what << " fastScan=" << d->paths().fastScan
                                   << " kernel=" << KernelLevelName(d->paths().kernel);
    }
    // Handed back so that the caller can also require success where the frame is known to be good.
    return expected;
  }

  std::unique_ptr<FrameDecoder> reference_;
  std::vector<std::unique_ptr<FrameDecoder>> fast_;
};

TEST_F(FastPathsTest, CameraFramesAtEverySizeAndQuality) {
  // The fixed seed makes each run produce the same frames. Adding or moving a draw changes every
  // input after it.
  std::mt19937 rng(99);
  for (const Size& s : kSizes) {
    for (Pattern p : {Pattern::kScene, Pattern::kNoise, Pattern::kEdges}) {
      const uint8_t quality = static_cast<uint8_t>(rng() % 4);
      const testing::Picture picture = testing::MakePicture(s.dw, s.dh, p, rng());
      const std::vector<uint8_t> raw =
          testing::CameraFrameFromJpeg(testing::EncodeJpeg(picture, quality), quality);
      // Only the intact frame is required to decode. The altered frames below may succeed or fail,
      // as long as all paths agree.
      EXPECT_TRUE(ExpectSame(raw, s, static_cast<uint8_t>(rng() % 10), "good frame").ok);

      // Cut short by the budget, near the end and anywhere.
      const size_t scan = raw.size() - kRawHeaderSize;
      // The small cuts make the budget run out within the last few bytes, where a decoder reading
      // ahead is most likely to differ from one that does not. The random cut may fall anywhere in
      // the scan.
      for (size_t cut : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, size_t(rng() % scan)}) {
        std::vector<uint8_t> shorter = raw;
        StoreLe32(shorter.data() + kRawBudgetOffset, static_cast<uint32_t>(scan - cut));
        ExpectSame(shorter, s, 0, "short budget");
      }
      // Damaged bytes, and the data ending before the budget (zeros follow).
      std::vector<uint8_t> damaged = raw;
      // Up to five single bits are flipped, all behind the header, so the quality and budget
      // fields stay valid and the damage reaches the scan decoder.
      for (int i = 0; i < 5; ++i) damaged[kRawHeaderSize + rng() % scan] ^= 1u << (rng() % 8);
      ExpectSame(damaged, s, 0, "damaged");
      std::vector<uint8_t> truncated(raw.begin(), raw.begin() + kRawHeaderSize + scan / 2);
      // The largest positive budget, so the end of the data is met first.
      StoreLe32(truncated.data() + kRawBudgetOffset, 0x7FFFFFFF);
      ExpectSame(truncated, s, 0, "truncated");
    }
  }
}

TEST_F(FastPathsTest, RandomBytes) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    const Size& s = kSizes[round % 6];
    std::vector<uint8_t> raw(kRawHeaderSize + rng() % 60000);
    const int bias = round % 4;  // sparse bits decode much further
    // A bit of three ANDed random bytes is 1 with probability 1/8. One round in four uses uniform
    // bytes instead.
    for (uint8_t& b : raw) b = static_cast<uint8_t>(bias == 0 ? rng() : rng() & rng() & rng());
    // Written after the random fill, since a quality type outside 0..3 would mostly end the decode
    // before the scan begins.
    raw[kRawQualityOffset] = static_cast<uint8_t>(rng() % 4);
    StoreLe32(raw.data() + kRawBudgetOffset,
              round % 3 == 0 ? 0x7FFFFFFF : static_cast<uint32_t>(raw.size()));
    ExpectSame(raw, s, 0, "random");
  }
  // All-zero payloads decode (every luma coefficient -1) at every size.
  for (const Size& s : kSizes) {
    // The frame is a header with no scan bytes, so all the bits come from the zeros that follow
    // the data. For luma, 00 is a DC difference of 0, and each 000 is AC code 00 with extra bit 0,
    // giving -1. For chroma, 00 is DC category 0 and then the end of the block.
    std::vector<uint8_t> raw(kRawHeaderSize, 0);
    StoreLe32(raw.data() + kRawBudgetOffset, 0x7FFFFFFF);
    raw[kRawQualityOffset] = 3;
    EXPECT_TRUE(ExpectSame(raw, s, 0, "all zero").ok);
  }
}

}  // namespace
}  // namespace zkm37::decoder
