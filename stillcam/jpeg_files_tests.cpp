/*
 * Checks the JPEG functions by writing pictures into temporary folders and examining what comes
 * back. Every test starts from the rows that Picture makes. The results are read in three ways:
 * decoded again and compared, through TurboJPEG's own header reader, and as raw marker bytes. The
 * last test damages copies of a good file and expects each one to be refused, then decodes the
 * good file once more.
 */
#include "stillcam/jpeg_files.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>

#include "common/byte_io.h"
#include "stillcam/testing/output_fixture.h"

namespace zkm37::stillcam {
namespace {

using testing::BlockHeader;
using testing::FileBytes;
using testing::Noise;
using testing::Psnr;
using testing::PutFile;
using testing::TempFolder;

// Bottom-up 24-bit rows of a smooth picture whose top rows are red and
// bottom rows blue, so that a flipped or shifted decode shows.
std::vector<uint8_t> Picture(int width, int height) {
  const uint32_t stride = BitmapStride(width, 24);
  std::vector<uint8_t> rows(size_t{stride} * height, 0);
  for (int y = 0; y < height; ++y) {  // y counts from the top
    // Stored rows run from the bottom, so for height 37 the top line y = 0 goes into stored row
    // 36.
    uint8_t* row = rows.data() + size_t{stride} * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const bool top = y < height / 2;
      row[3 * x] = static_cast<uint8_t>(top ? 20 : 200);                          // blue
      row[3 * x + 1] = static_cast<uint8_t>(40 + (x * 150) / width);              // green
      row[3 * x + 2] = static_cast<uint8_t>(top ? 220 : 30 + (y * 20) / height);  // red
    }
  }
  return rows;
}

// The first value of the quantisation table with the given id in a JPEG.
int FirstQuantValue(const std::vector<uint8_t>& jpeg, int id) {
  // Starts at 2 to skip the start-of-image marker, then looks for FF DB, the marker of a
  // quantisation table segment.
  for (size_t i = 2; i + 5 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB) {
      const size_t length = (jpeg[i + 2] << 8) | jpeg[i + 3];
      // A segment can hold several tables, each one id byte and 64 one-byte values. Its length
      // counts its own two bytes: 132 is 2 + 2 x 65, so p takes the values i + 4 and i + 69.
      // Tables with two-byte values are not handled.
      for (size_t p = i + 4; p + 65 <= i + 2 + length; p += 65) {
        if ((jpeg[p] & 0x0F) == id) return jpeg[p + 1];
      }
    }
  }
  return -1;
}

// Width 101 is chosen because its 303 pixel bytes need one fill byte; a width divisible by 4 would
// not show a wrong stride.
TEST(JpegFile, Width101DecodesIntoRowsOf304BytesTheRightWayUp) {
  TempFolder folder;
  const int width = 101;
  const int height = 37;
  const auto picture = Picture(width, height);
  const std::string path = folder / "pict.jpg";
  std::string why;
  ASSERT_TRUE(EncodeJpegFile(path.c_str(), width, height, picture.data(), &why)) << why;

  UniqueBitmapBlock block(DecodeJpegFile(path.c_str(), &why));
  ASSERT_TRUE(block) << why;
  const BitmapInfoHeader h = BlockHeader(block.get());
  EXPECT_EQ(h.headerSize, 40u);
  EXPECT_EQ(h.width, width);
  EXPECT_EQ(h.height, height);
  EXPECT_EQ(h.planes, 1);
  EXPECT_EQ(h.bitCount, 24);
  EXPECT_EQ(h.compression, 0u);
  EXPECT_EQ(h.imageSize, 304u * height);
  EXPECT_EQ(BitmapStride(width, 24), 304u);
  // Every fill byte is 0 and the pixels are close to what was encoded.
  for (int y = 0; y < height; ++y) EXPECT_EQ(block.get()[40 + 304 * y + 303], 0) << y;
  // JPEG is lossy, so the pixels are held to a noise limit and not to equality. A flipped picture
  // would swap red and blue halves and fall far below it.
  EXPECT_GT(Psnr(block.get() + 40, picture.data(), picture.size()), 25.0);
  // The last stored row is the top of the picture: red.
  const uint8_t* top = block.get() + 40 + 304 * (height - 1);
  // Byte 2 is red and byte 0 blue. The top was drawn with 220 and 20, so the limits leave room for
  // compression loss.
  EXPECT_GT(top[2], 180);
  EXPECT_LT(top[0], 60);
}

TEST(JpegFile, EncodesWithTwoByTwoChromaAtQuality75) {
  TempFolder folder;
  const auto picture = Picture(64, 48);
  const std::string path = folder / "pict.jpg";
  ASSERT_TRUE(EncodeJpegFile(path.c_str(), 64, 48, picture.data()));
  const auto jpeg = FileBytes(path);
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, subsampling = -1, colourspace = -1;
  ASSERT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &subsampling, &colourspace),
            0);
  tjDestroy(tj);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  EXPECT_EQ(subsampling, TJSAMP_420);
  EXPECT_EQ(colourspace, TJCS_YCbCr);
  // Quality 75 halves the standard tables: luminance DC 16 -> 8, chrominance 17 -> 9.
  EXPECT_EQ(FirstQuantValue(jpeg, 0), 8);
  // The scaled value is rounded: (17 x 50 + 50) / 100 is 9.
  EXPECT_EQ(FirstQuantValue(jpeg, 1), 9);
}

TEST(JpegFile, FailedEncodesLeaveNoFile) {
  TempFolder folder;
  const auto picture = Picture(8, 8);
  std::string why;
  // The folder "none" does not exist, so the picture compresses and the failure comes from writing
  // the file. The two calls below are refused before the encoder is used.
  EXPECT_FALSE(EncodeJpegFile((folder / "none/pict.jpg").c_str(), 8, 8, picture.data(), &why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(EncodeJpegFile((folder / "pict.jpg").c_str(), 0, 8, picture.data()));
  EXPECT_FALSE(EncodeJpegFile((folder / "pict.jpg").c_str(), 8, 8, nullptr));
  // Looks at all names in the folder, so a leftover temporary file would fail the test too.
  EXPECT_TRUE(folder.Names().empty());
}

TEST(JpegFile, DamagedPicturesFailInsteadOfComingOutGrey) {
  TempFolder folder;
  const auto picture = Picture(96, 64);
  const std::string goodPath = folder / "good.jpg";
  ASSERT_TRUE(EncodeJpegFile(goodPath.c_str(), 96, 64, picture.data()));
  const auto good = FileBytes(goodPath);

  auto oversized = good;  // the frame header claims 20000 x 20000
  for (size_t i = 2; i + 9 < oversized.size(); ++i) {
    if (oversized[i] == 0xFF && oversized[i + 1] == 0xC0) {
      // In a baseline frame header the height and then the width follow the marker, length and
      // precision, high byte first: 0x4E20 is 20000, above kMaxJpegSide.
      oversized[i + 5] = 0x4E;
      oversized[i + 6] = 0x20;
      oversized[i + 7] = 0x4E;
      oversized[i + 8] = 0x20;
      break;
    }
  }
  auto wrongMagic = good;
  // FF D8 opens a JPEG; FF D9 is the end marker, so the header read has to fail.
  wrongMagic[1] = 0xD9;
  auto corrupt = good;  // entropy-coded data replaced by noise
  const auto noise = Noise(corrupt.size() / 2, 9);
  // The last two bytes stay as they were, which keeps the end marker in place: the damage lies
  // inside the data and the file is not cut short.
  std::copy(noise.begin(), noise.end(), corrupt.end() - static_cast<long>(noise.size()) - 2);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"truncated", {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}},
      {"headers only", {good.begin(), good.begin() + 300}},
      {"wrong magic", wrongMagic},
      {"oversized", oversized},
      {"noise", Noise(4000)},
      {"corrupt scan", corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / "bad.jpg";
    PutFile(path, c.bytes);
    std::string why;
    EXPECT_EQ(DecodeJpegFile(path.c_str(), &why), nullptr);
    // The reason must name the file, which DecodeJpegFile adds in front of the decoder's message.
    EXPECT_NE(why.find("bad.jpg"), std::string::npos) << why;
  }
  // The decoder is still good for whole pictures afterwards.
  std::string why;
  // Runs on the same thread as the failures above, so it would show a decoder handle left in a bad
  // state.
  UniqueBitmapBlock block(DecodeJpegFile(goodPath.c_str(), &why));
  EXPECT_TRUE(block) << why;
}

}  // namespace
}  // namespace zkm37::stillcam
