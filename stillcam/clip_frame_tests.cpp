/*
 * Checks the layout walk, the rebuilt JPEG and the file entry point against one clip made by the
 * camera emulator. The good clip must decode to nearly the picture it was coded from; the bad ones
 * are mainly copies of it with a field changed, bytes overwritten or the end cut off. Walk cases
 * run from memory and compare the reason text, while file cases go through a temporary folder and
 * check that the outputs are cleared.
 */
#include "stillcam/clip_frame.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/byte_io.h"
#include "emulator/still/clip_file.h"
#include "stillcam/bitmap_block.h"
#include "stillcam/testing/output_fixture.h"

namespace zkm37::stillcam {
namespace {

using testing::BlockHeader;
using testing::Psnr;
using testing::PutFile;
using testing::TempFolder;

// Fields are patched relative to this offset, 2060: the chunk size at +4, the entry count at +12,
// the first entry's offset at +32 and its size at +36.
constexpr size_t kIndexHeader = 2048 + 12;  // the video's standard index, after LIST movi

// The clip and the reference picture are both made from these settings, so frame 0 of one can be
// compared with the other.
emulator::ClipSettings SmallClip() {
  emulator::ClipSettings settings;
  settings.frames = 6;
  return settings;
}

// The emulated camera's clip, made once.
const std::vector<uint8_t>& CameraClip() {
  static const std::vector<uint8_t> clip = emulator::MakeClip(SmallClip());
  return clip;
}

TEST(ClipFrame, CameraClipPreviewsToThePictureItWasCodedFrom) {
  TempFolder folder;
  const std::string path = folder / "CLIP0001.AVI";
  PutFile(path, CameraClip());
  uint8_t* raw = nullptr;
  uint32_t size = 0;
  std::string why;
  ASSERT_EQ(ExtractClipFrame(path.c_str(), &raw, &size, &why), S_OK) << why;
  UniqueBitmapBlock block(raw);
  const BitmapInfoHeader h = BlockHeader(block.get());
  EXPECT_EQ(h.width, 352);
  EXPECT_EQ(h.height, 288);
  EXPECT_EQ(h.bitCount, 24);
  // A row is 352 * 3 = 1056 bytes, already a multiple of four, so no padding is added: 40 + 304128
  // = 304168.
  EXPECT_EQ(size, 40u + 352 * 3 * 288);

  // Luma PSNR, as video quality is measured: the bitmap is bottom-up blue,
  // green, red; the source picture top-down red, green, blue.
  emulator::RgbImage picture;
  emulator::RenderClipPicture(SmallClip(), 0, picture);
  auto luma = [](double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; };
  std::vector<uint8_t> decoded(352 * 288);
  std::vector<uint8_t> source(352 * 288);
  for (uint32_t y = 0; y < 288; ++y) {
    for (uint32_t x = 0; x < 352; ++x) {
      const uint8_t* rgb = &picture.rgb[(y * 352 + x) * 3];
      const uint8_t* bgr = block.get() + 40 + (287 - y) * 352 * 3 + x * 3;
      source[y * 352 + x] = static_cast<uint8_t>(luma(rgb[0], rgb[1], rgb[2]) + 0.5);
      decoded[y * 352 + x] = static_cast<uint8_t>(luma(bgr[2], bgr[1], bgr[0]) + 0.5);
    }
  }
  EXPECT_GT(Psnr(decoded.data(), source.data(), source.size()), 35.0);
}

TEST(ClipFrame, HuffmanSegmentHoldsTheFourStandardTables) {
  const auto segment = StandardHuffmanSegment();
  ASSERT_EQ(segment.size(), kStandardHuffmanSegmentBytes);
  EXPECT_EQ(segment[0], 0xFF);
  EXPECT_EQ(segment[1], 0xC4);
  EXPECT_EQ((segment[2] << 8) | segment[3], 418);
  // Table classes and ids in order: luminance DC, AC, chrominance DC, AC.
  EXPECT_EQ(segment[4], 0x00);
  // A DC table takes 1 + 16 + 12 = 29 bytes and an AC table 1 + 16 + 162 = 179, so the four start
  // at 4, 33, 212 and 241.
  EXPECT_EQ(segment[4 + 29], 0x10);
  EXPECT_EQ(segment[4 + 29 + 179], 0x01);
  EXPECT_EQ(segment[4 + 29 + 179 + 29], 0x11);

  // Any filler will do, as CompleteClipFrame looks only at the length. Byte 440 of the result is
  // the frame's byte 20, the first one kept.
  const std::vector<uint8_t> frame(100, 0x55);
  const auto jpeg = CompleteClipFrame(frame);
  ASSERT_EQ(jpeg.size(), frame.size() + 420);
  EXPECT_EQ(std::memcmp(jpeg.data() + 20, segment.data(), segment.size()), 0);
  EXPECT_EQ(jpeg[440], 0x55);
}

// A clip with one field changed at `offset`.
std::vector<uint8_t> Patched(size_t offset, uint32_t value) {
  // A copy, so the shared clip stays unchanged for the other cases.
  auto clip = CameraClip();
  StoreLe32(clip.data() + offset, value);
  return clip;
}

TEST(ClipFrame, WalkRefusesClipsOutsideTheCameraLayoutAndLimits) {
  const auto& good = CameraClip();
  const uint32_t firstSize = LoadLe32(good.data() + kIndexHeader + 32 + 4);
  auto wrongMagic = good;
  wrongMagic[8] = 'W';
  struct Case {
    const char* name;
    std::vector<uint8_t> clip;
    const char* reason;  // empty: the walk succeeds
  };
  // The walk checks the size field without reading the frame, so 131072 passes here whatever the
  // frame really holds. With 4096 entries the count is accepted and the entries can be read, but
  // the chunk's own size is too small for them.
  const Case cases[] = {
      {"the camera's clip", good, ""},
      {"a first frame of exactly 131072 bytes", Patched(kIndexHeader + 36, 131072), ""},
      {"a first frame of 131073 bytes", Patched(kIndexHeader + 36, 131073), "more than 131072"},
      {"a first frame marked as no key frame", Patched(kIndexHeader + 36, firstSize | 0x80000000u),
       "more than 131072"},
      {"an empty index", Patched(kIndexHeader + 12, 0), "no entries"},
      {"an index of 4097 entries", Patched(kIndexHeader + 12, 4097), "more than 4096"},
      {"an index of 4096 entries", Patched(kIndexHeader + 12, 4096), "shorter than its entries"},
      {"a frame of 10 bytes", Patched(kIndexHeader + 36, 10), "too short"},
      {"a super index shorter than 40", Patched(12 + 12 + 64 + 12 + 64 + 48 + 4, 24), "shorter"},
      {"not RIFF AVI", wrongMagic, "not an AVI"},
      {"cut in the headers", {good.begin(), good.begin() + 300}, "ends inside"},
      {"cut in the index", {good.begin(), good.begin() + kIndexHeader + 36}, "the frame index"},
      {"nothing", {}, "the RIFF header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryClipBytes bytes(c.clip);
    ClipFrameLocation frame;
    std::string why;
    const bool found = FindFirstClipFrame(bytes, &frame, &why);
    EXPECT_EQ(found, c.reason[0] == '\0') << why;
    if (!found) {
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
  }
}

TEST(ClipFrame, BadClipFilesGiveEFailAndNoBlock) {
  TempFolder folder;
  const auto& good = CameraClip();
  // Index offsets count from the movie list at 2048.
  const size_t firstFrame = 2048 + LoadLe32(good.data() + kIndexHeader + 32);
  auto damaged = good;  // the first frame's scan overwritten
  // The damage starts 700 bytes into the frame, so the index stays intact and the walk still
  // succeeds; the failure has to come from the decoder.
  std::memset(damaged.data() + firstFrame + 700, 0xFF, 2000);
  struct Case {
    const char* name;
    std::vector<uint8_t> clip;
  };
  const Case cases[] = {
      {"oversized first frame", Patched(kIndexHeader + 36, 131073)},
      {"empty index", Patched(kIndexHeader + 12, 0)},
      {"frame beyond the end", Patched(kIndexHeader + 32, 0x7FFFFFF0)},
      {"truncated in the first frame", {good.begin(), good.begin() + firstFrame + 500}},
      {"damaged first frame", damaged},
      {"a bitmap", {'B', 'M', 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / "bad.avi";
    PutFile(path, c.clip);
    // Neither start value is what a failed call should leave, so the checks below prove that the
    // outputs are cleared.
    uint8_t* block = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 7;
    std::string why;
    EXPECT_EQ(ExtractClipFrame(path.c_str(), &block, &size, &why), E_FAIL);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_NE(why.find("bad.avi"), std::string::npos) << why;
  }
  uint8_t* block = nullptr;
  uint32_t size = 0;
  // The absent file fails at open, while the folder opens and is turned away as no regular file.
  // Neither call passes `why`, which may be null.
  EXPECT_EQ(ExtractClipFrame((folder / "absent.avi").c_str(), &block, &size), E_FAIL);
  EXPECT_EQ(ExtractClipFrame(folder.path().c_str(), &block, &size), E_FAIL);
}

}  // namespace
}  // namespace zkm37::stillcam
