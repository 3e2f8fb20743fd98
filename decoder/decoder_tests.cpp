// The decoder's public functions: open and close, frame validation, geometry,
// gamma, the caches, and a cross-check with libjpeg-turbo.
#include "decoder/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "common/byte_io.h"
#include "common/cpu_dispatch.h"
#include "common/stream_formats.h"
#include "decoder/frame_decoder.h"
#include "decoder/gamma.h"
#include "decoder/placement.h"
#include "decoder/testing/jpeg_helpers.h"
#include "decoder/testing/scan_writer.h"

namespace zkm37::decoder {
namespace {

using testing::CameraFrameFromJpeg;
using testing::EncodeJpeg;
using testing::MakePicture;
using testing::Pattern;
using testing::Picture;

// A camera frame of a synthetic picture, made by libjpeg-turbo's encoder.
std::vector<uint8_t> CameraFrame(unsigned width, unsigned height, Pattern pattern,
                                 uint8_t qualityType = 3, Picture* original = nullptr) {
  const Picture p = MakePicture(width, height, pattern);
  // The source picture is handed back only on request, for callers that want the pixels as they
  // were before encoding.
  if (original) *original = p;
  // The same quality type goes to the encoder and into the frame, because the decoder picks its
  // dequantisation tables from the frame's quality byte alone.
  return CameraFrameFromJpeg(EncodeJpeg(p, qualityType), qualityType);
}

// What one decode returned, together with the whole destination buffer, so a test can inspect the
// bytes after a failure too.
struct Output {
  bool ok = false;
  uint32_t bytes = 0;
  std::vector<uint8_t> picture;
};

// Decodes through the public DecodeFrame, so the decoder must already be open for it to succeed. A
// destinationSize of 0 stands for the exact I420 size of the output.
Output Decode(const std::vector<uint8_t>& raw, uint32_t dw, uint32_t dh, uint32_t ow, uint32_t oh,
              uint8_t gammaIndex = 0, size_t destinationSize = 0) {
  DecoderSettings settings;
  settings.gammaIndex = gammaIndex;
  Output out;
  // I420 takes one and a half bytes per pixel, so 176x144 gives 38016. The 0xAA fill makes bytes
  // that were never written recognisable.
  out.picture.assign(destinationSize ? destinationSize : size_t{ow} * oh * 3 / 2, 0xAA);
  out.ok = DecodeFrame(settings, raw, out.picture, dw, dh, ow, oh, kFourccI420, out.bytes);
  return out;
}

// Opens the decoder before each test and closes it after. The public functions take no handle, so
// the open decoder is shared by the whole process, and one left open would make the next
// OpenDecoder refuse.
class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(OpenDecoder()); }
  void TearDown() override { CloseDecoder(); }
};

// Uses no fixture because it has to begin with the decoder closed. It also closes at its end,
// since the fixture tests need their own OpenDecoder to succeed.
TEST(DecoderLifecycle, OpenCloseAndDecodeOnlyWhileOpen) {
  const std::vector<uint8_t> raw = CameraFrame(176, 144, Pattern::kGradient);
  EXPECT_FALSE(DecoderIsOpen());
  EXPECT_FALSE(Decode(raw, 176, 144, 176, 144).ok);
  ASSERT_TRUE(OpenDecoder());
  EXPECT_FALSE(OpenDecoder());  // already open: refused, still open
  EXPECT_TRUE(DecoderIsOpen());
  EXPECT_TRUE(Decode(raw, 176, 144, 176, 144).ok);
  CloseDecoder();
  CloseDecoder();  // nothing to do
  EXPECT_FALSE(Decode(raw, 176, 144, 176, 144).ok);
  // Closing must not be final: a second open has to give a decoder that works again.
  ASSERT_TRUE(OpenDecoder());
  EXPECT_TRUE(Decode(raw, 176, 144, 176, 144).ok);
  CloseDecoder();
}

// Each case spoils one thing and keeps the rest valid, so a failure points at a single check. The
// final decode shows that none of the failures left the open decoder unusable.
TEST_F(DecoderTest, FramesThatFailLeaveTheDestinationUntouched) {
  const std::vector<uint8_t> good = CameraFrame(176, 144, Pattern::kEdges);
  std::vector<uint8_t> badQuality = good;
  badQuality[kRawQualityOffset] = 4;
  std::vector<uint8_t> shortBudget = good;
  // The scan bytes all stay in place and only the budget field is lowered, so the decoder has to
  // fail on the budget and not on the end of the data.
  StoreLe32(shortBudget.data() + kRawBudgetOffset, static_cast<uint32_t>(good.size() - 200));
  std::vector<uint8_t> corrupt = good;
  for (size_t i = 13; i < corrupt.size(); i += 7) corrupt[i] = 0xFF;
  // Twelve bytes are fewer than kRawHeaderSize, so the frame has to be refused before the quality
  // or budget field is read.
  const std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 12);

  // The frame is held by reference, so the vectors above must outlive the table. A destination of
  // 0 means the full output size.
  struct Case {
    const char* what;
    const std::vector<uint8_t>& raw;
    uint32_t dw, dh, ow, oh;
    size_t destination;
    uint32_t fourcc;
  };
  // 160x120 is a real output size, but it belongs to decode size 160x128 and not to 176x144. The
  // small destination of 176 * 144 = 25344 bytes holds the luma plane only, short of the 38016
  // needed.
  const Case cases[] = {
      {"quality type 4", badQuality, 176, 144, 176, 144, 0, kFourccI420},
      {"budget too short", shortBudget, 176, 144, 176, 144, 0, kFourccI420},
      {"corrupt scan", corrupt, 176, 144, 176, 144, 0, kFourccI420},
      {"shorter than the header", headerOnly, 176, 144, 176, 144, 0, kFourccI420},
      {"not a decode size", good, 176, 128, 176, 128, 0, kFourccI420},
      {"not an output of that size", good, 176, 144, 160, 120, 0, kFourccI420},
      {"destination too small", good, 176, 144, 176, 144, 176 * 144, kFourccI420},
      {"not I420", good, 176, 144, 176, 144, 0, 0x32595559},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecoderSettings settings;
    std::vector<uint8_t> dst(c.destination ? c.destination : size_t{c.ow} * c.oh * 3 / 2, 0xAA);
    // Starts at a value other than 0, so the check below proves that the failing call itself reset
    // the count.
    uint32_t bytes = 99;
    EXPECT_FALSE(DecodeFrame(settings, c.raw, dst, c.dw, c.dh, c.ow, c.oh, c.fourcc, bytes));
    EXPECT_EQ(bytes, 0u);
    // Holds even for the frames that fail in the middle of the scan, because decoding goes into
    // the decoder's own work picture and the destination is filled only after the scan has
    // succeeded.
    EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0xAA));
  }
  // The next good frame decodes normally.
  const Output out = Decode(good, 176, 144, 176, 144);
  EXPECT_TRUE(out.ok);
  // 25344 luma bytes plus two chroma planes of 6336 bytes each.
  EXPECT_EQ(out.bytes, 38016u);
}

// The driver's direct decode (straight into the destination) gives the same
// pictures as DecodeFrame at every output size, curved or not, and fails the
// same frames with no byte count; where it fails the destination is not
// promised, and the next frame decodes whole.
TEST_F(DecoderTest, DirectDecodeGivesTheSamePictures) {
  struct Size {
    uint32_t dw, dh, ow, oh;
  };
  const Size sizes[] = {{160, 128, 160, 120}, {160, 128, 160, 128}, {176, 144, 176, 144},
                        {320, 240, 240, 180}, {352, 288, 352, 288}, {640, 480, 640, 480}};
  ASSERT_TRUE(SelectGamma(4));
  int failed = 0;
  for (const Size& z : sizes) {
    const std::vector<uint8_t> raw = CameraFrame(z.dw, z.dh, Pattern::kScene);
    std::vector<uint8_t> corrupt = raw;
    for (size_t i = raw.size() / 2; i < corrupt.size(); i += 5) corrupt[i] = 0xFF;
    for (const uint8_t gamma : {0, 4}) {
      SCOPED_TRACE(std::to_string(z.ow) + "x" + std::to_string(z.oh) + " gamma " +
                   std::to_string(gamma));
      DecoderSettings settings;
      settings.gammaIndex = gamma;
      const Output plain = Decode(raw, z.dw, z.dh, z.ow, z.oh, gamma);
      ASSERT_TRUE(plain.ok);
      std::vector<uint8_t> direct(plain.picture.size(), 0x55);
      uint32_t bytes = 0;
      ASSERT_TRUE(
          DecodeFrameDirect(settings, raw, direct, z.dw, z.dh, z.ow, z.oh, kFourccI420, bytes));
      EXPECT_EQ(bytes, plain.bytes);
      EXPECT_EQ(direct, plain.picture);

      const Output spoiled = Decode(corrupt, z.dw, z.dh, z.ow, z.oh, gamma);
      bytes = 99;
      const bool ok =
          DecodeFrameDirect(settings, corrupt, direct, z.dw, z.dh, z.ow, z.oh, kFourccI420, bytes);
      EXPECT_EQ(ok, spoiled.ok);
      EXPECT_EQ(bytes, spoiled.bytes);
      if (ok) {
        EXPECT_EQ(direct, spoiled.picture);
      }
      failed += ok ? 0 : 1;
      ASSERT_TRUE(
          DecodeFrameDirect(settings, raw, direct, z.dw, z.dh, z.ow, z.oh, kFourccI420, bytes));
      EXPECT_EQ(direct, plain.picture);
    }
  }
  EXPECT_GT(failed, 0);  // the spoiled frames do fail
}

// Crop and decimation against the full decode of the same frame.
TEST_F(DecoderTest, CropAndDecimationGeometry) {
  {
    const std::vector<uint8_t> raw = CameraFrame(160, 128, Pattern::kScene);
    const Output full = Decode(raw, 160, 128, 160, 128);
    const Output cropped = Decode(raw, 160, 128, 160, 120);
    ASSERT_TRUE(full.ok && cropped.ok);
    EXPECT_EQ(cropped.bytes, 28800u);
    // Cropping keeps the top 120 of the 128 luma rows. The width stays at 160, so the kept rows
    // are one contiguous block.
    std::vector<uint8_t> expected(full.picture.begin(), full.picture.begin() + 160 * 120);
    // The chroma planes of the full picture start at 20480 and 25600. Each has 64 rows of 80
    // bytes, and the crop keeps the first 60.
    for (size_t plane : {size_t{160 * 128}, size_t{160 * 128 * 5 / 4}}) {
      expected.insert(expected.end(), full.picture.begin() + plane,
                      full.picture.begin() + plane + 80 * 60);
    }
    EXPECT_EQ(cropped.picture, expected);
  }
  {
    const std::vector<uint8_t> raw = CameraFrame(320, 240, Pattern::kScene);
    const Output full = Decode(raw, 320, 240, 320, 240);
    const Output small = Decode(raw, 320, 240, 240, 180);
    ASSERT_TRUE(full.ok && small.ok);
    EXPECT_EQ(small.bytes, 64800u);
    std::vector<uint8_t> expected;
    // Offset, width and height of each plane in the 320x240 picture: luma at 0, Cb at 76800, Cr at
    // 96000.
    const size_t planes[3][3] = {{0, 320, 240}, {320 * 240, 160, 120}, {320 * 300, 160, 120}};
    for (const auto& p : planes) {
      for (size_t r = 0; r < p[2]; ++r) {
        for (size_t c = 0; c < p[1]; ++c) {
          // Each plane is thinned by its own row and column numbers, so luma goes from 320x240 to
          // 240x180 and chroma from 160x120 to 120x90. Nothing is averaged, which is why the
          // comparison can be exact.
          if (r % 4 != 3 && c % 4 != 3) expected.push_back(full.picture[p[0] + r * p[1] + c]);
        }
      }
    }
    EXPECT_EQ(small.picture, expected);
  }
}

// Calls the function directly on a hand-made picture and needs no open decoder.
TEST(Geometry, DecimationDropsEveryFourthColumnAndRow) {
  std::vector<uint8_t> source(320 * 240 * 3 / 2, 0);
  for (size_t r = 0; r < 240; ++r) {
    source[r * 320 + 2] = 200;  // a line in column 2 stays
    source[r * 320 + 3] = 100;  // one in column 3 disappears
  }
  std::vector<uint8_t> out(240 * 180 * 3 / 2);
  DecimateTo240x180(source.data(), out.data());
  for (size_t r = 0; r < 180; ++r) {
    EXPECT_EQ(out[r * 240 + 2], 200);
    // Output column 3 is taken from source column 4, which is 0. A value of 100 here would mean
    // that the wrong column had been dropped.
    EXPECT_EQ(out[r * 240 + 3], 0);
  }
}

TEST(Gamma, CurveStartsAndEnds) {
  struct Case {
    unsigned k;
    std::vector<int> start;
  };
  // Curve 5 has an exponent of 1/2, so entry 1 is 255 * sqrt(1 / 255) = 15.97, cut to 15, and
  // entry 2 is 22.58, cut to 22. Rounding to nearest would give 16 and 23 and fail here.
  const Case cases[] = {
      {0, {0, 1, 2, 3, 4, 5, 6, 7}},
      {1, {0, 2, 4, 6, 7, 9, 11, 12}},
      {5, {0, 15, 22, 27, 31, 35, 39, 42}},
      {9, {0, 35, 45, 52, 57, 62, 66, 70}},
  };
  for (const Case& c : cases) {
    const GammaCurve& t = GammaCurveFor(c.k);
    EXPECT_EQ(std::vector<int>(t.begin(), t.begin() + 8), c.start) << c.k;
  }
  // The last entry is 255 * 1^(1 / g), so white stays white on every curve.
  for (unsigned k = 0; k < kGammaCurveCount; ++k) EXPECT_EQ(GammaCurveFor(k)[255], 255) << k;
}

TEST(Gamma, VectorCurvesMatchThePlainOne) {
#if defined(__x86_64__) || defined(__i386__)
  struct Level {
    const char* name;
    bool supported;
    CurveFunction apply;
  };
  const Level levels[] = {
      {"avx2", CpuHas(CpuFeature::kAvx2), ApplyCurveAvx2},
      {"avx512vbmi", CpuHas(CpuFeature::kAvx512), ApplyCurveAvx512Vbmi},
  };
  std::vector<uint8_t> in(256 * 3 + 17);  // every value, and a tail shorter than a vector
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + i / 256);
  for (const Level& level : levels) {
    if (!level.supported) continue;
    for (unsigned k = 0; k < kGammaCurveCount; ++k) {
      std::vector<uint8_t> plain(in.size());
      ApplyCurve(GammaCurveFor(k), in.data(), plain.data(), in.size());
      // In place, as the crop and decimation paths apply it, and into a buffer
      // whose bytes past the end must stay as they are.
      std::vector<uint8_t> inPlace = in;
      level.apply(GammaCurveFor(k), inPlace.data(), inPlace.data(), in.size());
      EXPECT_EQ(inPlace, plain) << level.name << " curve " << k;
      std::vector<uint8_t> out(in.size() + 64, 0xA5);
      level.apply(GammaCurveFor(k), in.data(), out.data(), in.size());
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + in.size()), plain)
          << level.name << " curve " << k;
      EXPECT_EQ(std::vector<uint8_t>(out.begin() + in.size(), out.end()),
                std::vector<uint8_t>(64, 0xA5))
          << level.name << " curve " << k;
    }
  }
#else
  GTEST_SKIP() << "no vector curve on this processor";
#endif
}

// The curve applies to luma only, is the one last selected by any camera,
// and only for cameras whose own gamma index is not 0.
TEST_F(DecoderTest, GammaCurvesLumaOnly) {
  const std::vector<uint8_t> raw = CameraFrame(176, 144, Pattern::kScene);
  const size_t luma = 176 * 144;
  const Output plain = Decode(raw, 176, 144, 176, 144, 0);
  ASSERT_TRUE(plain.ok);
  // Builds the expected picture from the decode without gamma: the first 25344 bytes go through
  // curve k and the chroma bytes stay as they are.
  auto curved = [&](unsigned k) {
    std::vector<uint8_t> p = plain.picture;
    for (size_t i = 0; i < luma; ++i) p[i] = GammaCurveFor(k)[p[i]];
    return p;
  };

  // Curves run from 0 to 9, so 10 is the first index to be refused.
  EXPECT_FALSE(SelectGamma(10));
  ASSERT_TRUE(SelectGamma(5));
  EXPECT_EQ(Decode(raw, 176, 144, 176, 144, 5).picture, curved(5));
  EXPECT_EQ(GammaCurveFor(5)[1], 15);

  ASSERT_TRUE(SelectGamma(3));
  ASSERT_TRUE(SelectGamma(0));  // leaves curve 3 current
  EXPECT_EQ(Decode(raw, 176, 144, 176, 144, 3).picture, curved(3));
  // The camera's index 7 only switches the curve on. Which curve is applied comes from the last
  // selection, still curve 3.
  EXPECT_EQ(Decode(raw, 176, 144, 176, 144, 7).picture, curved(3));  // another camera's index
  EXPECT_EQ(Decode(raw, 176, 144, 176, 144, 0).picture, plain.picture);

  // Through the crop path as well.
  const std::vector<uint8_t> small = CameraFrame(160, 128, Pattern::kScene);
  const Output flat = Decode(small, 160, 128, 160, 120, 0);
  std::vector<uint8_t> expected = flat.picture;
  // Curve 3 is still current from the selection above. Only the 19200 luma bytes of the cropped
  // picture are curved.
  for (size_t i = 0; i < 160 * 120; ++i) expected[i] = GammaCurveFor(3)[expected[i]];
  EXPECT_EQ(Decode(small, 160, 128, 160, 120, 3).picture, expected);
}

// The row layout and the dequantisation tables are caches: only a change of
// decode size or quality type rebuilds them, and interleaved cameras still
// decode right.
TEST(FrameDecoderCaches, RebuiltOnlyOnChange) {
  // Works on a FrameDecoder of its own, so its counters start fresh and no other test can have
  // filled the caches.
  auto decoder = FrameDecoder::Create(DetectPaths());
  ASSERT_TRUE(decoder);
  const std::vector<uint8_t> a = CameraFrame(176, 144, Pattern::kEdges, 3);
  const std::vector<uint8_t> b = CameraFrame(640, 480, Pattern::kScene, 1);
  // Decodes at full size with a zero-filled destination, and checks success here so that the calls
  // below need to compare only pictures and counters.
  auto decode = [&](const std::vector<uint8_t>& raw, uint32_t w, uint32_t h) {
    std::vector<uint8_t> out(size_t{w} * h * 3 / 2);
    uint32_t bytes = 0;
    EXPECT_TRUE(decoder->Decode({}, raw, out, w, h, w, h, kFourccI420, bytes, GammaCurveFor(0)));
    return out;
  };
  const std::vector<uint8_t> firstA = decode(a, 176, 144);
  const std::vector<uint8_t> firstB = decode(b, 640, 480);
  // The first frame fills both caches and the second replaces them, having another size and
  // another quality type: two builds each.
  EXPECT_EQ(decoder->rowLayout().buildCount(), 2u);
  EXPECT_EQ(decoder->quality().computeCount(), 2u);
  decode(a, 176, 144);
  decode(a, 176, 144);
  // Of the two decodes of the same frame only the first rebuilds, since the 640x480 frame came
  // before it. The second finds everything in place.
  EXPECT_EQ(decoder->rowLayout().buildCount(), 3u);
  EXPECT_EQ(decoder->quality().computeCount(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(decode(b, 640, 480), firstB);
    EXPECT_EQ(decode(a, 176, 144), firstA);
  }
  // Each of the three rounds switches to the large frame and back, so six builds join the three
  // before.
  EXPECT_EQ(decoder->rowLayout().buildCount(), 9u);

  // A frame with quality type 4 fails before anything is rebuilt.
  std::vector<uint8_t> bad = b;
  bad[kRawQualityOffset] = 4;
  std::vector<uint8_t> out(640 * 480 * 3 / 2);
  uint32_t bytes = 0;
  EXPECT_FALSE(
      decoder->Decode({}, bad, out, 640, 480, 640, 480, kFourccI420, bytes, GammaCurveFor(0)));
  EXPECT_EQ(decoder->rowLayout().buildCount(), 9u);
  // The refused type must not displace the tables in use: they are still those of the 176x144
  // frame decoded last, with quality type 3.
  EXPECT_EQ(decoder->quality().current(), 3);
}

// Pictures encoded by libjpeg-turbo with quality type 3's tables and the
// standard Huffman codes, stripped to the camera's scan: ours must decode
// them as libjpeg-turbo decodes the JPEG, within the precision of the fast
// transform.
TEST_F(DecoderTest, AgreesWithLibjpegTurbo) {
  struct Case {
    unsigned width, height;
    Pattern pattern;
  };
  // Covers all five decode sizes used in these tests, at least one pattern each.
  const Case cases[] = {
      {640, 480, Pattern::kScene}, {640, 480, Pattern::kEdges},    {640, 480, Pattern::kGradient},
      {640, 480, Pattern::kNoise}, {352, 288, Pattern::kScene},    {320, 240, Pattern::kEdges},
      {176, 144, Pattern::kNoise}, {160, 128, Pattern::kGradient},
  };
  testing::JpegDecoder libjpeg;
  double lowest[3] = {999, 999, 999};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.width << "x" << c.height << " pattern " << static_cast<int>(c.pattern));
    const Picture p = MakePicture(c.width, c.height, c.pattern);
    const std::vector<uint8_t> jpeg = EncodeJpeg(p, 3);
    ASSERT_FALSE(jpeg.empty());
    Picture theirs;
    ASSERT_TRUE(libjpeg.Decode(jpeg, theirs));
    // Both decoders get the same JPEG, ours reduced to a camera frame. The output size equals the
    // decode size and the gamma index is 0, so neither scaling nor a curve disturbs the
    // comparison.
    const Output ours = Decode(CameraFrameFromJpeg(jpeg, 3), c.width, c.height, c.width, c.height);
    ASSERT_TRUE(ours.ok);
    const size_t luma = size_t{c.width} * c.height;
    const size_t chroma = luma / 4;
    const double psnr[3] = {
        testing::Psnr(ours.picture.data(), theirs.bytes.data(), luma),
        testing::Psnr(ours.picture.data() + luma, theirs.bytes.data() + luma, chroma),
        testing::Psnr(ours.picture.data() + luma + chroma, theirs.bytes.data() + luma + chroma,
                      chroma)};
    for (int plane = 0; plane < 3; ++plane) {
      // With a peak of 255, 40 dB corresponds to a root mean square error of about 2.55 levels.
      // Each plane is judged alone, so that good luma cannot hide bad chroma.
      EXPECT_GE(psnr[plane], 40.0) << "plane " << plane;
      lowest[plane] = std::min(lowest[plane], psnr[plane]);
    }
  }
  // Puts the worst value of each plane over all cases into the test report, which shows how much
  // margin is left above the limit.
  RecordProperty("lowest_psnr_y", std::to_string(lowest[0]));
  RecordProperty("lowest_psnr_cb", std::to_string(lowest[1]));
  RecordProperty("lowest_psnr_cr", std::to_string(lowest[2]));
}

}  // namespace
}  // namespace zkm37::decoder
