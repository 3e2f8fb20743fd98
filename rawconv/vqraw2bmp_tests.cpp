// The converter's entry as the library calls it: accepted and refused inputs,
// file input, the bitmap file, and failures that must leave no file.
#include "rawconv/vqraw2bmp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "common/raw_still.h"
#include "rawconv/raw_encoder.h"

namespace zkm37::rawconv {
namespace {

namespace fs = std::filesystem;
using namespace zkm37::rawstill;

// Whole image lengths the cases start from, header plus samples: 1,024 + 1024 x 768 x 2 bytes for
// the first, 30 + 640 x 480 for the last.
constexpr size_t kTotal16 = kLongHeaderSize + kSize1024x768x16;     // 1,573,888
constexpr size_t kTotal8 = kLongHeaderSize + kSize1024x768x8;       // 787,456
constexpr size_t kTotal640 = kLongHeaderSize + kSize640x480x16;     // 615,424
constexpr size_t kTotalShort8 = kShortHeaderSize + kSize640x480x8;  // 307,230

// A 1024x768 mosaic with some structure: a diagonal ramp and a bright square.
std::vector<uint16_t> TestMosaic(int width = 1024, int height = 768) {
  std::vector<uint16_t> m(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      // The ramp wraps at 1024: row 479, column 639 of a 640x480 picture sums to 1118, which gives
      // 94 and is stored as 92.
      int v = (r + c) % 1024;
      // Rows 301 to 399 and columns 501 to 599, so the square lies inside both picture sizes the
      // tests use.
      if (r > 300 && r < 400 && c > 500 && c < 600) v = 1000;
      // Multiples of 4 so that an 8-bit copy of the block carries the same levels.
      m[static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(c)] =
          static_cast<uint16_t>(v & ~3);
    }
  }
  return m;
}

// A raw image of exactly `length` bytes whose header claims `stored` bytes.
std::vector<uint8_t> RawImage(size_t length, uint32_t stored, bool eightBit = false) {
  // Built on the first call and shared by later ones; each call encodes its own image from it.
  static const std::vector<uint16_t> mosaic = TestMosaic();
  std::vector<uint8_t> image = MakeLongRawImage(LongHeaderFields{}, mosaic, eightBit);
  // The claimed size is patched in after encoding, so it can disagree with the block that was
  // built. The refused stored sizes depend on this.
  StoreLe32(image.data() + kLongStoredSizeOffset, stored);
  // Cuts or pads to the wanted length: kTotal640 keeps just the first 614,400 bytes after the long
  // header, while an 8-bit image in kTotal16 gains 786,432 filler bytes behind its samples.
  image.resize(length, 0x5A);
  return image;
}

// A file that can't be opened reads as an empty vector, so two missing files would compare equal.
// Tests that compare pictures therefore assert first that both conversions returned 1.
std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any earlier content. The stream closes on return, so the bytes are written out before
// the converter opens the file.
void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Gives each test an empty folder and an output path in it, and removes the folder afterwards, so
// a file found at out_ was made by the running test.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart. Since ids are reused,
    // leftovers under the same name are removed before the folder is created.
    dir_ = fs::temp_directory_path() / ("zkm37-rawconv-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    out_ = (dir_ / "out.bmp").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Passes a null input path, which leaves the buffer as the only source: a refused buffer can't
  // be hidden by a file that happens to load.
  int ConvertBuffer(int32_t mode, uint32_t selector, const std::vector<uint8_t>& image,
                    const std::string& output) {
    // A heap copy of exactly the image's size, so any read past it is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[image.size()]);
    std::copy(image.begin(), image.end(), exact.get());
    return VQRaw2BMP(mode, selector, nullptr, exact.get(), static_cast<int32_t>(image.size()),
                     output.c_str());
  }

  fs::path dir_;
  std::string out_;
};

// One conversion and its expected outcome. length is the number of bytes handed over and stored
// the size the header claims; they are set separately so that a case can make them contradict each
// other.
struct InputCase {
  const char* what;
  int32_t mode;
  uint32_t selector;
  size_t length;
  uint32_t stored;
  bool eightBit;
  int expected;
  uintmax_t fileSize;  // when expected is 1
  bool shortHeader = false;
};

TEST_F(EntryTest, AcceptsAndRefusesLengthsSizesAndSelectors) {
  constexpr uintmax_t k1280 = kLibraryBitmapFileSize;  // 3,686,454
  // 54 is the 14-byte file header plus the 40-byte info header. Bitmap rows are padded to
  // multiples of 4 bytes, but 3 x 640, 3 x 800, 3 x 1024 and 3 x 1280 already are, so no padding
  // is counted.
  constexpr uintmax_t k1024 = 54 + 1024 * 768 * 3;
  constexpr uintmax_t k800 = 54 + 800 * 600 * 3;
  constexpr uintmax_t k640 = 54 + 640 * 480 * 3;
  // Neighbouring cases mark the limits. For example, 16-bit samples behind a short header are
  // accepted in the full 615,424-byte total but refused in 30 + 614,400 = 614,430 bytes.
  const InputCase cases[] = {
      {"library call, 16-bit block", 6, 3, kTotal16, kSize1024x768x16, false, 1, k1280},
      {"one byte too many", 6, 3, kTotal16 + 1, kSize1024x768x16, false, 0, 0},
      {"8-bit total less one", 6, 3, kTotal8 - 1, kSize1024x768x8, true, 0, 0},
      {"8-bit block", 6, 3, kTotal8, kSize1024x768x8, true, 1, k1280},
      {"8-bit block in a 16-bit total", 6, 3, kTotal16, kSize1024x768x8, true, 1, k1280},
      {"stored size beyond the buffer", 6, 3, kTotal8, kSize1024x768x16, false, 0, 0},
      {"stored size not a block size", 6, 3, kTotal16, kSize1024x768x16 - 2, false, 0, 0},
      {"stored size 0", 6, 3, kTotal16, 0, false, 0, 0},
      {"stored size 0xFFFFFFFF", 6, 3, kTotal16, 0xFFFFFFFFu, false, 0, 0},
      {"640x480 total on the 1280 row", 6, 3, kTotal640, kSize640x480x16, false, 0, 0},
      {"any mode on selector 3", 0, 3, kTotal16, kSize1024x768x16, false, 1, k1280},
      {"mode 6, selector 2: 1024N", 6, 2, kTotal16, kSize1024x768x16, false, 1, k1024},
      {"1024N, 8-bit block", 6, 2, kTotal8, kSize1024x768x8, true, 1, k1024},
      {"selector 4", 6, 4, kTotal16, kSize1024x768x16, false, 0, 0},
      {"selector 0xFFFFFFFF", 6, 0xFFFFFFFFu, kTotal16, kSize1024x768x16, false, 0, 0},
      {"selector 2 with short-header mode 4", 4, 2, kTotal16, kSize1024x768x16, false, 0, 0},
      {"selector 2 with short-header mode 0", 0, 2, kTotal16, kSize1024x768x16, false, 0, 0},
      {"1024N sizes on the 1024U row", 1, 2, kTotal16, kSize1024x768x16, false, 0, 0},
      {"1024U", 1, 2, kTotal640, kSize640x480x16, false, 1, k1024},
      {"1024U, 8-bit block in the 16-bit total", 1, 2, kTotal640, kSize640x480x8, true, 1, k1024},
      {"640L", 6, 0, kTotal640, kSize640x480x16, false, 1, k640},
      {"640L, mode 5", 5, 0, kTotal640, kSize640x480x16, false, 1, k640},
      {"640S, 8-bit", 0, 0, kTotalShort8, kSize640x480x8, true, 1, k640, true},
      {"640S, 16-bit in the long total", 4, 0, kTotal640, kSize640x480x16, false, 1, k640, true},
      {"640S, 16-bit right after the header", 4, 0, kShortHeaderSize + kSize640x480x16,
       kSize640x480x16, false, 0, 0, true},
      {"640S, 16-bit size in the 8-bit total", 0, 0, kTotalShort8, kSize640x480x16, false, 0, 0,
       true},
      {"800, long header", 6, 1, kTotal640, kSize640x480x16, false, 1, k800},
      {"800, short header", 0, 1, kTotalShort8, kSize640x480x8, true, 1, k800, true},
      {"800, 1024x768 block", 6, 1, kTotal16, kSize1024x768x16, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A refused conversion leaves an existing file alone, so without this the output of the
    // previous case would fail the existence check below.
    fs::remove(out_);
    std::vector<uint8_t> image = RawImage(c.length, c.stored, c.eightBit);
    if (c.shortHeader) {
      // The stored size of a short header sits at offset 1.
      std::fill(image.begin(), image.begin() + kShortHeaderSize, 0);
      // Must follow the fill, which clears the first 30 bytes and would wipe a size stored
      // earlier.
      StoreLe32(image.data() + kShortStoredSizeOffset, c.stored);
    }
    EXPECT_EQ(ConvertBuffer(c.mode, c.selector, image, out_), c.expected);
    EXPECT_EQ(fs::exists(out_), c.expected == 1);
    // file_size throws when the file is missing. The checks above have already reported that
    // failure, so the loop can go on to the next case.
    if (c.expected == 1 && fs::exists(out_)) {
      EXPECT_EQ(fs::file_size(out_), c.fileSize);
    }
  }
}

TEST_F(EntryTest, WritesTheBitmapHeaders) {
  ASSERT_EQ(ConvertBuffer(6, 3, RawImage(kTotal16, kSize1024x768x16), out_), 1);
  const std::vector<uint8_t> bmp = ReadFile(out_);
  // Stops the test on a short file, because the reads below go through a bare pointer up to byte
  // 53.
  ASSERT_EQ(bmp.size(), kLibraryBitmapFileSize);
  const uint8_t* h = bmp.data();
  EXPECT_EQ(h[0], 'B');
  EXPECT_EQ(h[1], 'M');
  // The whole file: 54 + 1280 x 960 x 3 = 3,686,454. The field at offset 34 counts the pixel bytes
  // alone, 3,686,400.
  EXPECT_EQ(LoadLe32(h + 2), 3686454u);
  EXPECT_EQ(LoadLe32(h + 6), 0u);
  EXPECT_EQ(LoadLe32(h + 10), 54u);
  EXPECT_EQ(LoadLe32(h + 14), 40u);
  EXPECT_EQ(LoadLe32(h + 18), 1280u);
  // A positive height means that the rows are stored from the bottom of the picture upwards.
  EXPECT_EQ(LoadLe32(h + 22), 960u);
  EXPECT_EQ(LoadLe16(h + 26), 1);
  EXPECT_EQ(LoadLe16(h + 28), 24);
  EXPECT_EQ(LoadLe32(h + 30), 0u);
  EXPECT_EQ(LoadLe32(h + 34), 1280u * 960u * 3u);
  // The four fields at 38, 42, 46 and 50 are the two resolutions and the two palette counts.
  for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(LoadLe32(h + at), 0u) << at;
}

// Holds only because TestMosaic clears the two low bits: level 1000 fits an 8-bit sample as 250
// without loss, whereas 1001 would come back changed and the pictures could differ.
TEST_F(EntryTest, EightAndSixteenBitBlocksGiveTheSamePicture) {
  const std::string out8 = (dir_ / "8.bmp").string();
  ASSERT_EQ(ConvertBuffer(6, 3, RawImage(kTotal16, kSize1024x768x16), out_), 1);
  ASSERT_EQ(ConvertBuffer(6, 3, RawImage(kTotal8, kSize1024x768x8, true), out8), 1);
  EXPECT_TRUE(ReadFile(out_) == ReadFile(out8));
}

// A 640x480 picture with some structure, in 10-bit levels that are
// multiples of 4 (so 8-bit blocks carry the same levels).
std::vector<uint16_t> Mosaic640() {
  return TestMosaic(640, 480);
}

// Runs each 640x480 pipeline twice on the same levels, once from a 16-bit and once from an 8-bit
// block, and requires identical files.
TEST_F(EntryTest, OlderBlocksOfEitherWidthGiveTheSamePicture) {
  const std::vector<uint16_t> mosaic = Mosaic640();
  std::vector<uint16_t> levels8(mosaic.size());
  // Short-header images are built from 8-bit levels in both widths, so 1000 goes in as 250 even in
  // the 16-bit block; the long-header images take the 10-bit mosaic.
  for (size_t i = 0; i < mosaic.size(); ++i) levels8[i] = static_cast<uint16_t>(mosaic[i] >> 2);
  const std::string other = (dir_ / "other.bmp").string();
  struct WidthCase {
    const char* what;
    int32_t mode;
    uint32_t selector;
    bool shortHeader;
  };
  // The 8-bit block has the pairs of its odd rows exchanged; read back, it
  // must give what the 16-bit block gives (on the 10-bit pipelines too).
  for (const WidthCase c : {WidthCase{"640S", 0, 0, true}, WidthCase{"800 short", 4, 1, true},
                            WidthCase{"800 long", 1, 1, false}, WidthCase{"640L", 1, 0, false},
                            WidthCase{"1024U", 1, 2, false}}) {
    SCOPED_TRACE(c.what);
    const auto image16 =
        c.shortHeader ? MakeShortRawImage(levels8, false) : MakeOlderLongRawImage(mosaic, false);
    const auto image8 =
        c.shortHeader ? MakeShortRawImage(levels8, true) : MakeOlderLongRawImage(mosaic, true);
    ASSERT_EQ(ConvertBuffer(c.mode, c.selector, image16, out_), 1);
    ASSERT_EQ(ConvertBuffer(c.mode, c.selector, image8, other), 1);
    EXPECT_TRUE(ReadFile(out_) == ReadFile(other));
  }
}

TEST_F(EntryTest, ShortHeaderOnSelector1HasNeutralControls) {
  std::vector<uint16_t> levels8 = Mosaic640();
  for (auto& v : levels8) v = static_cast<uint16_t>(v >> 2);
  const std::vector<uint8_t> plain = MakeShortRawImage(levels8, true);
  // Offsets 27 to 29 are the last three bytes of the 30-byte short header, so the two images
  // differ in these controls and in no sample.
  std::vector<uint8_t> odd = plain;
  odd[27] = 200;  // contrast, saturation, hue: forced to 1.0 and none
  odd[28] = 99;
  odd[29] = 7;
  const std::string other = (dir_ / "other.bmp").string();
  ASSERT_EQ(ConvertBuffer(0, 1, plain, out_), 1);
  ASSERT_EQ(ConvertBuffer(0, 1, odd, other), 1);
  EXPECT_TRUE(ReadFile(out_) == ReadFile(other));
}

// Checks that a file gives the same picture as the same bytes in memory, then which file lengths
// are accepted and that a missing source is refused.
TEST_F(EntryTest, ReadsTheFileWhenNoBufferIsGiven) {
  const fs::path in = dir_ / "in.raw";
  const std::vector<uint8_t> image = RawImage(kTotal16, kSize1024x768x16);
  WriteFile(in, image);
  const std::string inPath = in.string();

  // A buffer with length 0 (or less) is ignored in favour of the path.
  ASSERT_EQ(VQRaw2BMP(6, 3, inPath.c_str(), image.data(), 0, out_.c_str()), 1);
  // Kept in memory because the next conversion writes to the same path; removing the file first
  // proves that the second run made its own.
  const std::vector<uint8_t> fromFile = ReadFile(out_);
  fs::remove(out_);
  ASSERT_EQ(ConvertBuffer(6, 3, image, out_), 1);
  EXPECT_TRUE(ReadFile(out_) == fromFile);

  struct FileCase {
    const char* what;
    size_t keep;     // bytes of the image written to the file
    size_t extra;    // bytes appended after it
    int32_t length;  // the length argument
    int expected;
  };
  // File length is judged less strictly than buffer length: 4,096 bytes after the samples are
  // accepted here, while a buffer one byte over its total is refused.
  const FileCase cases[] = {
      {"whole file, length -1", kTotal16, 0, -1, 1},
      {"bytes after the samples are ignored", kTotal16, 4096, 0, 1},
      {"cut inside the samples", kTotal16 - 1, 0, 0, 0},
      {"cut inside the header", 1000, 0, 0, 0},
      {"empty file", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes the first keep bytes of the image, so keep must not exceed kTotal16; the resize then
    // appends the extra bytes.
    std::vector<uint8_t> bytes(image.begin(), image.begin() + static_cast<ptrdiff_t>(c.keep));
    bytes.resize(c.keep + c.extra, 0x33);
    WriteFile(in, bytes);
    fs::remove(out_);
    EXPECT_EQ(VQRaw2BMP(6, 3, inPath.c_str(), nullptr, c.length, out_.c_str()), c.expected);
    EXPECT_EQ(fs::exists(out_), c.expected == 1);
  }
  // Neither source is given here, and the next call names a file that doesn't exist; both must
  // return 0.
  EXPECT_EQ(VQRaw2BMP(6, 3, nullptr, nullptr, 0, out_.c_str()), 0);
  EXPECT_EQ(VQRaw2BMP(6, 3, (dir_ / "missing.raw").c_str(), nullptr, 0, out_.c_str()), 0);
}

TEST_F(EntryTest, OutputFailuresLeaveNoFile) {
  const std::vector<uint8_t> image = RawImage(kTotal16, kSize1024x768x16);
  // Despite its name this is the path of a file, in a folder that was never created. The converter
  // must fail and not create the folder.
  const fs::path missingDir = dir_ / "no-such-folder" / "out.bmp";
  EXPECT_EQ(ConvertBuffer(6, 3, image, missingDir.string()), 0);
  EXPECT_FALSE(fs::exists(missingDir));
  // A device that takes no data: the write fails and the conversion with it.
  if (fs::exists("/dev/full")) {
    // Opening this device succeeds and writing to it reports a full disk, so the case reaches the
    // write errors that a bad path can't.
    EXPECT_EQ(ConvertBuffer(6, 3, image, "/dev/full"), 0);
  }
  // The image is valid, so the null output path alone must cause the refusal.
  EXPECT_EQ(VQRaw2BMP(6, 3, nullptr, image.data(), static_cast<int32_t>(image.size()), nullptr), 0);
}

TEST_F(EntryTest, ReplacesAnExistingFileButKeepsItOnRefusedInput) {
  // Larger than the 3,686,454-byte bitmap on purpose: if the converter wrote over the file without
  // cutting it, the old tail would show in the final size.
  WriteFile(out_, std::vector<uint8_t>(10'000'000, 7));
  // One byte over the accepted total, so the input is refused; the old file must keep its size,
  // which shows that the output isn't emptied before the input is checked.
  EXPECT_EQ(ConvertBuffer(6, 3, RawImage(kTotal16 + 1, kSize1024x768x16), out_), 0);
  EXPECT_EQ(fs::file_size(out_), 10'000'000u);
  EXPECT_EQ(ConvertBuffer(6, 3, RawImage(kTotal16, kSize1024x768x16), out_), 1);
  EXPECT_EQ(fs::file_size(out_), kLibraryBitmapFileSize);
}

}  // namespace
}  // namespace zkm37::rawconv
