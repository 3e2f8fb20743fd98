/*
 * Checks the block functions in memory first and then the bitmap file reader and writer on files
 * in a temporary folder. NoiseBlock supplies blocks with arbitrary table and pixel bytes, and
 * Sample reads single channel values through the block's own layout, so the scaling tests can
 * compare source and result by coordinates. The file tests write a block, examine the raw bytes,
 * read it back, and then damage a good file one field at a time to see which reason is reported.
 */
#include "stillcam/bitmap_block.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/byte_io.h"
#include "stillcam/bitmap_files.h"
#include "stillcam/testing/output_fixture.h"

namespace zkm37::stillcam {
namespace {

using testing::BlockHeader;
using testing::FileBytes;
using testing::Noise;
using testing::PutFile;
using testing::TempFolder;

// A block of the given size whose pixel bytes are noise.
UniqueBitmapBlock NoiseBlock(int32_t width, int32_t height, uint16_t bits, uint32_t seed = 3) {
  // The size and depth must be ones CreateBitmapBlock accepts, since the layout is dereferenced
  // without a check.
  UniqueBitmapBlock block(CreateBitmapBlock(width, height, bits, 2835, 2835));
  const auto layout = *InspectOwnBitmapBlock(block.get());
  // Covers the colour table as well as the pixels, which together are all that follows the 40-byte
  // header.
  const auto noise = Noise(layout.imageBytes + 4 * layout.colourEntries, seed);
  std::memcpy(block.get() + 40, noise.data(), noise.size());
  return block;
}

// Meant for 8- and 24-bit blocks: at lower depths the channel count would come out as 0. Here y
// counts stored rows, so 0 is the bottom of the picture.
uint8_t Sample(const uint8_t* block, int x, int y, int channel) {
  const auto layout = *InspectOwnBitmapBlock(block);
  const int channels = layout.header.bitCount / 8;
  return block[layout.pixelOffset + size_t{layout.stride} * y + x * channels + channel];
}

TEST(BitmapBlock, CreateLaysOutHeaderTableAndRows) {
  struct Case {
    int32_t width, height;
    uint16_t bits;
    uint32_t entries, stride;
  };
  // The widths are chosen so that most rows need padding: 5 pixels at 8 bits round up from 5 bytes
  // to 8, 9 at 4 bits from 36 bits to 8 bytes, and 33 at 1 bit from 33 bits to 8 bytes. The
  // 640-pixel row is 1920 bytes with none.
  for (const Case& c : {Case{101, 3, 24, 0, 304}, Case{640, 480, 24, 0, 1920},
                        Case{5, 2, 8, 256, 8}, Case{9, 1, 4, 16, 8}, Case{33, 2, 1, 2, 8}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.bits);
    UniqueBitmapBlock block(CreateBitmapBlock(c.width, c.height, c.bits, 3780, 2835));
    ASSERT_TRUE(block);
    const BitmapInfoHeader h = BlockHeader(block.get());
    EXPECT_EQ(h.headerSize, 40u);
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.height, c.height);
    EXPECT_EQ(h.planes, 1);
    EXPECT_EQ(h.bitCount, c.bits);
    EXPECT_EQ(h.compression, 0u);
    EXPECT_EQ(h.imageSize, c.stride * c.height);
    EXPECT_EQ(h.xPelsPerMeter, 3780);
    EXPECT_EQ(h.yPelsPerMeter, 2835);
    EXPECT_EQ(h.colorsUsed, c.entries);
    EXPECT_EQ(h.colorsImportant, c.entries);
    const size_t total = 40 + 4 * c.entries + size_t{c.stride} * c.height;
    EXPECT_EQ(InspectOwnBitmapBlock(block.get())->totalBytes, total);
    // Table, pixels and row padding must all start as zero.
    for (size_t i = 40; i < total; ++i) ASSERT_EQ(block.get()[i], 0) << i;
  }
  struct Refused {
    int32_t width, height;
    uint16_t bits;
  };
  // Each entry fails for its own reason. A height of -4 and a depth of 16 are valid in a block
  // that is read but not in one that is created. In the last one a row is only 3 MiB, yet 2^20
  // such rows exceed the 1 GiB limit.
  for (const Refused& r : {Refused{0, 4, 24}, Refused{4, 0, 24}, Refused{4, -4, 24},
                           Refused{4, 4, 7}, Refused{4, 4, 16}, Refused{1 << 20, 1 << 20, 24}}) {
    EXPECT_EQ(CreateBitmapBlock(r.width, r.height, r.bits, 0, 0), nullptr)
        << r.width << "x" << r.height << "x" << r.bits;
  }
}

// Shrinking by exactly 4 puts target x at source 4x with no fraction, so no blending takes place
// and the samples must match exactly.
TEST(BitmapBlock, QuarterSizeTakesEveryFourthSample) {
  const auto source = NoiseBlock(640, 480, 24);
  UniqueBitmapBlock small(ScaleBitmap(source.get(), 160, 120));
  ASSERT_TRUE(small);
  const BitmapInfoHeader h = BlockHeader(small.get());
  EXPECT_EQ(h.width, 160);
  EXPECT_EQ(h.height, 120);
  EXPECT_EQ(h.xPelsPerMeter, 2835);
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(Sample(small.get(), x, y, c), Sample(source.get(), 4 * x, 4 * y, c))
            << x << "," << y;
      }
    }
  }
}

TEST(BitmapBlock, EnlargingBlendsInsideAndRepeatsTheLastRowAndColumn) {
  // 2 x 2 grey picture, stored rows: 0 = {0, 100}, 1 = {200, 40}.
  UniqueBitmapBlock source(CreateBitmapBlock(2, 2, 24, 0, 0));
  const uint8_t values[2][2] = {{0, 100}, {200, 40}};
  for (int y = 0; y < 2; ++y) {
    // Rows are 8 bytes apart: 6 bytes of pixels and 2 of padding. All three channels get the same
    // value, so checking channel 0 of the result is enough.
    for (int x = 0; x < 2; ++x) std::memset(source.get() + 40 + y * 8 + x * 3, values[y][x], 3);
  }
  UniqueBitmapBlock big(ScaleBitmap(source.get(), 4, 4));
  ASSERT_TRUE(big);
  // Row 0: x = 0, 0.5 blend between 0 and 100; x = 1, 1.5 lie on the last
  // column: the sample itself. Row 1 (y = 0.5) blends rows; rows 2 and 3
  // (y = 1, 1.5) lie on the last row: the samples themselves.
  const uint8_t expected[4][4] = {
      {0, 50, 100, 100}, {100, 85, 100, 100}, {200, 200, 40, 40}, {200, 200, 40, 40}};
  // The 85 is the one value blended both ways: 0 and 100 give 50, 200 and 40 give 120, and halfway
  // between those is 85. Next to it, x = 1 lies on the last column, so 100 is repeated without
  // blending towards 40.
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(Sample(big.get(), x, y, 0), expected[y][x]) << x << "," << y;
    }
  }
}

TEST(BitmapBlock, EightBitScalingCopiesThePaletteAndInterpolatesIndices) {
  const auto source = NoiseBlock(8, 8, 8);
  UniqueBitmapBlock scaled(ScaleBitmap(source.get(), 4, 4));
  ASSERT_TRUE(scaled);
  // 256 entries of 4 bytes. The halved size puts target (1, 1) exactly on source (2, 2), so the
  // index comes through unblended.
  EXPECT_EQ(std::memcmp(scaled.get() + 40, source.get() + 40, 1024), 0);
  EXPECT_EQ(Sample(scaled.get(), 1, 1, 0), Sample(source.get(), 2, 2, 0));

  const auto mono = NoiseBlock(8, 8, 1);
  EXPECT_EQ(ScaleBitmap(mono.get(), 4, 4), nullptr);
  EXPECT_EQ(ScaleBitmap(source.get(), 0, 4), nullptr);
  EXPECT_EQ(ScaleBitmap(nullptr, 4, 4), nullptr);
}

TEST(BitmapFile, WritesHeadersAndReadsTheSameBlockBack) {
  TempFolder folder;
  // The two depths cover a file without a colour table, where pixels start at byte 54, and one
  // with 256 entries, where they start at 14 + 40 + 1024 = 1078.
  for (uint16_t bits : {uint16_t{24}, uint16_t{8}}) {
    SCOPED_TRACE(bits);
    auto block = NoiseBlock(101, 7, bits);
    const auto layout = *InspectOwnBitmapBlock(block.get());
    // A wrong image size in the block is put right on the way out.
    StoreLe32(block.get() + 20, 12345);
    const std::string path = folder / "picture.bmp";
    std::string why;
    ASSERT_TRUE(WriteBitmapFile(block.get(), path.c_str(), &why)) << why;
    // The writer corrects the caller's block itself, not just the file, and so the comparison with
    // the block read back can cover the header too.
    EXPECT_EQ(LoadLe32(block.get() + 20), layout.imageBytes);

    const auto bytes = FileBytes(path);
    ASSERT_EQ(bytes.size(), 14 + layout.totalBytes);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(LoadLe32(bytes.data() + 2), bytes.size());
    EXPECT_EQ(LoadLe32(bytes.data() + 6), 0u);
    EXPECT_EQ(LoadLe32(bytes.data() + 10), 14 + layout.pixelOffset);

    UniqueBitmapBlock back(ReadBitmapFile(path.c_str(), &why));
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(std::memcmp(back.get(), block.get(), layout.totalBytes), 0);
  }
  // Writing twice to the same name must leave one file and no temporary one beside it.
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"picture.bmp"});
}

TEST(BitmapFile, RefusesBlocksWithoutA40ByteHeaderAndUnwritableTargets) {
  TempFolder folder;
  auto block = NoiseBlock(4, 4, 24);
  // The first field is the header's own size. Any value but 40 makes the block's layout unknown,
  // so the writer refuses before it opens a file.
  StoreLe32(block.get(), 108);
  std::string why;
  EXPECT_FALSE(WriteBitmapFile(block.get(), (folder / "a.bmp").c_str(), &why));
  StoreLe32(block.get(), 40);
  EXPECT_FALSE(WriteBitmapFile(block.get(), (folder / "missing/a.bmp").c_str(), &why));
  EXPECT_NE(why.find("missing"), std::string::npos) << why;
  EXPECT_TRUE(folder.Names().empty());
}

TEST(BitmapFile, BadFilesGiveNoBlockAndSayWhy) {
  TempFolder folder;
  auto block = NoiseBlock(16, 16, 24);
  ASSERT_TRUE(WriteBitmapFile(block.get(), (folder / "good.bmp").c_str()));
  const auto good = FileBytes(folder / "good.bmp");

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  // Offsets count from the start of the file, so 14 is added to reach a field of the information
  // header: 14 + 4 is the width, 14 + 8 the height and 14 + 32 the colours used.
  auto patched = [&](size_t offset, uint32_t value) {
    auto bytes = good;
    StoreLe32(bytes.data() + offset, value);
    return bytes;
  };
  auto wrongMagic = good;
  wrongMagic[0] = 'P';
  // The reason is matched as a fragment of the message. The huge colour table would take 4 GiB, a
  // figure that wraps to 0 in 32 bits, so this case also guards the 64-bit arithmetic.
  const Case cases[] = {
      {"empty", {}, "BM"},
      {"wrong magic", wrongMagic, "BM"},
      {"file header only", {good.begin(), good.begin() + 14}, "40-byte"},
      {"cut short", {good.begin(), good.end() - 1}, "past the end"},
      {"larger header", patched(14, 108), "40 bytes"},
      {"huge colour table", patched(14 + 32, 0x40000000), "too large"},
      {"huge width", patched(14 + 4, 0x7FFFFFFF), "too"},
      {"zero height", patched(14 + 8, 0), "0 or below"},
      {"noise", Noise(5000), "BM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / "bad.bmp";
    PutFile(path, c.bytes);
    std::string why;
    EXPECT_EQ(ReadBitmapFile(path.c_str(), &why), nullptr);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
  std::string why;
  EXPECT_EQ(ReadBitmapFile((folder / "absent.bmp").c_str(), &why), nullptr);
  EXPECT_FALSE(why.empty());
  // A folder given as the file name must fail like any unreadable file.
  EXPECT_EQ(ReadBitmapFile(folder.path().c_str(), &why), nullptr);
}

}  // namespace
}  // namespace zkm37::stillcam
