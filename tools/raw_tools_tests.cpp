// zkm37 bmp2raw and raw2bmp as a user runs them, and the photograph reader.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "common/byte_io.h"
#include "tools/photo_reader.h"
#include "tools/testing/cli_run.h"
#include "tools/testing/output_targets.h"

namespace zkm37::tools {
namespace {

using zkm37::clitest::CliRun;
using zkm37::clitest::Zkm37;
const auto& ReadFile = zkm37::clitest::ReadFileBytes;
const auto& WriteFile = zkm37::clitest::WriteFileBytes;

namespace fs = std::filesystem;

// A bitmap file of width x height whose pixel (x, y) from the top is colour(x, y).
template <typename Colour>
std::vector<uint8_t> MakeBitmap(int width, int height, int bits, bool topDown, Colour colour) {
  // Bitmap rows are padded to a multiple of 4 bytes, so rows are addressed by stride and not by
  // width. At 64 pixels and 24 bits the stride is 192 with no padding.
  const uint32_t stride = BitmapStride(static_cast<uint32_t>(width), static_cast<uint32_t>(bits));
  std::vector<uint8_t> b(54 + stride * static_cast<size_t>(height), 0);
  b[0] = 'B';
  b[1] = 'M';
  StoreLe32(b.data() + 2, static_cast<uint32_t>(b.size()));
  // Pixels start at byte 54, after the 14-byte file header and the 40-byte info header whose size
  // is stored next.
  StoreLe32(b.data() + 10, 54);
  StoreLe32(b.data() + 14, 40);
  StoreLe32(b.data() + 18, static_cast<uint32_t>(width));
  // A negative height is how a bitmap says that its first stored row is the top one.
  StoreLe32(b.data() + 22, static_cast<uint32_t>(topDown ? -height : height));
  StoreLe16(b.data() + 26, 1);
  StoreLe16(b.data() + 28, static_cast<uint16_t>(bits));
  for (int y = 0; y < height; ++y) {
    const int stored = topDown ? y : height - 1 - y;
    uint8_t* line = b.data() + 54 + stride * static_cast<size_t>(stored);
    for (int x = 0; x < width; ++x) {
      const std::array<uint8_t, 3> rgb = colour(x, y);
      // Pixel 40 starts at byte 120 of its row with 24 bits and at byte 160 with 32 bits, where
      // the fourth byte stays 0.
      uint8_t* px = line + static_cast<size_t>(x * bits / 8);
      // Bitmaps keep blue first, while colour() returns red first.
      px[0] = rgb[2];
      px[1] = rgb[1];
      px[2] = rgb[0];
    }
  }
  return b;
}

// Test picture for 64x48: red tells left from right, green tells top from bottom, and blue
// alternates between 100 and 90 from pixel to pixel. A flip or mirror therefore changes red or
// green by at least 120.
std::array<uint8_t, 3> Quadrants(int x, int y) {
  return {static_cast<uint8_t>(x < 32 ? 200 : 20), static_cast<uint8_t>(y < 24 ? 180 : 60),
          static_cast<uint8_t>((x + y) % 2 ? 90 : 100)};
}

TEST(PhotoReaderTest, ReadsBitmapsInBothRowOrdersAndJpeg) {
  for (int bits : {24, 32}) {
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, top-down " << topDown);
      const auto bytes = MakeBitmap(64, 48, bits, topDown, Quadrants);
      RgbPicture pic;
      std::string why;
      ASSERT_TRUE(ReadPhoto(bytes, &pic, &why)) << why;
      ASSERT_EQ(pic.width, 64);
      ASSERT_EQ(pic.height, 48);
      // The samples take in the first and last row and column and lie on both sides of the colour
      // changes. Reading the rows in the wrong order would give green 60 instead of 180 at y = 0.
      for (int y : {0, 30, 47}) {
        for (int x : {0, 40, 63}) {
          const auto want = Quadrants(x, y);
          const uint8_t* got = &pic.rgb[static_cast<size_t>((y * 64 + x) * 3)];
          EXPECT_EQ(got[0], want[0]);
          EXPECT_EQ(got[1], want[1]);
          EXPECT_EQ(got[2], want[2]);
        }
      }
    }
  }
  // A JPEG of a flat colour decodes to (nearly) that colour.
  std::vector<uint8_t> flat(32 * 16 * 3);
  for (size_t i = 0; i < flat.size(); i += 3) {
    flat[i] = 30;
    flat[i + 1] = 140;
    flat[i + 2] = 220;
  }
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long jpegSize = 0;
  // With a null buffer and size 0, TurboJPEG allocates the output itself, which is why tjFree
  // releases it below. Pitch 0 means tightly packed rows, here 96 bytes. Quality 95 without chroma
  // subsampling keeps the colour loss small enough for the tolerance of 3.
  ASSERT_EQ(tjCompress2(tj, flat.data(), 32, 0, 16, TJPF_RGB, &jpeg, &jpegSize, TJSAMP_444, 95, 0),
            0);
  // The bytes must be copied before tjFree, since the tests below go on using them.
  const std::vector<uint8_t> jpegBytes(jpeg, jpeg + jpegSize);
  tjFree(jpeg);
  tjDestroy(tj);
  RgbPicture pic;
  std::string why;
  ASSERT_TRUE(ReadPhoto(jpegBytes, &pic, &why)) << why;
  EXPECT_EQ(pic.width, 32);
  // Index 302 is the blue byte of pixel 100, which is column 4 of row 3 in a picture 32 wide.
  EXPECT_NEAR(pic.rgb[3 * 100 + 2], 220, 3);

  // Refusals, with a reason.
  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Each damaged file starts from a good one and differs in a single way, so a refusal can be
  // traced to that change. Here the last of 9270 bytes is missing.
  auto cut = MakeBitmap(64, 48, 24, false, Quadrants);
  cut.resize(cut.size() - 1);
  auto eightBit = MakeBitmap(64, 48, 24, false, Quadrants);
  // Offset 28 holds the bits per pixel; the pixel data stays as it was.
  StoreLe16(eightBit.data() + 28, 8);
  auto huge = MakeBitmap(4, 4, 24, false, Quadrants);
  // The header now claims 100000 pixels per row, though the whole file is 102 bytes long.
  StoreLe32(huge.data() + 18, 100000);
  auto cutJpeg = jpegBytes;
  cutJpeg.resize(cutJpeg.size() / 2);
  const Bad bad[] = {{"empty", {}},
                     {"text", {'h', 'e', 'l', 'l', 'o'}},
                     {"pixels cut short", cut},
                     {"8-bit bitmap", eightBit},
                     {"absurd width", huge},
                     {"JPEG cut short", cutJpeg}};
  for (const auto& b : bad) {
    std::string reason;
    EXPECT_FALSE(ReadPhoto(b.bytes, &pic, &reason)) << b.what;
    EXPECT_FALSE(reason.empty()) << b.what;
  }
}

// Gives each test an empty folder named after the process id, so test processes running side by
// side do not share files. Tests within one process reuse the name, which works because they run
// one after another and the folder is cleared both before and after.
class RawToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zkm37-rawtools-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(RawToolsTest, PhotographToRawAndBackKeepsItsColours) {
  WriteFile(P("photo.bmp"), MakeBitmap(64, 48, 24, false, Quadrants));
  CliRun r = Zkm37("bmp2raw " + P("photo.bmp") + " " + P("photo.raw"));
  ASSERT_EQ(r.status, 0) << r.out;
  // 1024 x 768 samples of 2 bytes plus the 1024-byte long header: 1572864 + 1024. With --bits 8
  // below, one byte per sample gives 786432 + 1024.
  EXPECT_EQ(fs::file_size(P("photo.raw")), 1573888u);
  r = Zkm37("bmp2raw --bits 8 " + P("photo.bmp") + " " + P("photo8.raw"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fs::file_size(P("photo8.raw")), 787456u);

  r = Zkm37("raw2bmp " + P("photo.raw") + " " + P("photo.out.bmp"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("1280 x 960"), std::string::npos) << r.out;
  const std::vector<uint8_t> bmp = ReadFile(P("photo.out.bmp"));
  // 54 header bytes plus 1280 x 960 x 3; a row of 3840 bytes needs no padding.
  ASSERT_EQ(bmp.size(), 3686454u);
  // The middle of each quadrant comes back close to its colour.
  for (int qx : {0, 1}) {
    for (int qy : {0, 1}) {
      const int x = 320 + 640 * qx, y = 240 + 480 * qy;  // from the top
      // The output is stored bottom-up, so line y from the top is row 959 - y: y = 240 is read
      // from stored row 719.
      const uint8_t* px = bmp.data() + 54 + (static_cast<size_t>(959 - y) * 1280 + x) * 3;
      // Maps the quadrant to its middle in the 64x48 photograph: x is 16 or 48, y is 12 or 36.
      const auto want = Quadrants(qx * 32 + 16, qy * 24 + 12);
      EXPECT_NEAR(px[2], want[0], 8) << qx << qy;
      EXPECT_NEAR(px[1], want[1], 8) << qx << qy;
      // 95 lies midway between the two blue values, so a tolerance of 8 accepts 90, 100 and blends
      // of them.
      EXPECT_NEAR(px[0], 95, 8) << qx << qy;
    }
  }
  // Selector 2 in the default mode reads the same 1024x768 block as selector 3, so the file made
  // for the default selector fits. raw2bmp is not told about the 8-bit samples; it has no option
  // for that.
  r = Zkm37("raw2bmp --selector 2 " + P("photo8.raw") + " " + P("small.bmp"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fs::file_size(P("small.bmp")), 54u + 1024 * 768 * 3);
}

TEST_F(RawToolsTest, EveryModeAndSelectorRoundTrips) {
  WriteFile(P("photo.bmp"), MakeBitmap(64, 48, 24, false, Quadrants));
  // Sizes to check by hand: 615424 is 640 x 480 x 2 + 1024, and 307230 is 640 x 480 + 30 for
  // one-byte samples behind a short header. The mode 2 row expects the two-byte size even with
  // --bits 8.
  struct Case {
    const char* options;
    int width, height;
    uintmax_t rawSize;
  } const cases[] = {
      {"--mode 0 --selector 0", 640, 480, 615424},  // short header, 16-bit block
      {"--mode 4 --selector 1 --bits 8", 800, 600, 307230},
      {"--mode 1 --selector 0", 640, 480, 615424},  // older long header
      {"--mode 5 --selector 1", 800, 600, 615424},
      {"--mode 2 --selector 2 --bits 8", 1024, 768, 615424},
      {"--mode 6 --selector 2", 1024, 768, 1573888},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string options = c.options;
    // raw2bmp takes the same mode and selector; --bits is bmp2raw's own.
    const std::string convert = options.substr(0, options.find(" --bits"));
    CliRun r = Zkm37("bmp2raw " + options + " " + P("photo.bmp") + " " + P("in.raw"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(fs::file_size(P("in.raw")), c.rawSize);
    r = Zkm37("raw2bmp " + convert + " " + P("in.raw") + " " + P("out.bmp"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<uint8_t> bmp = ReadFile(P("out.bmp"));
    ASSERT_EQ(bmp.size(), 54u + static_cast<size_t>(c.width) * c.height * 3);
    for (int qx : {0, 1}) {
      for (int qy : {0, 1}) {
        // Quadrant middles scale with the output: at 800x600 they are x = 200 or 600 and y = 150
        // or 450. The three widths used give rows that are multiples of 4 bytes, so the offset
        // needs no padding.
        const int x = c.width / 4 + c.width / 2 * qx, y = c.height / 4 + c.height / 2 * qy;
        const uint8_t* px =
            bmp.data() + 54 + (static_cast<size_t>(c.height - 1 - y) * c.width + x) * 3;
        const auto want = Quadrants(qx * 32 + 16, qy * 24 + 12);
        // The quadrants differ by 180 in red and 120 in green, so a tolerance of 12 still catches
        // a swapped one.
        EXPECT_NEAR(px[2], want[0], 12) << qx << qy;
        EXPECT_NEAR(px[1], want[1], 12) << qx << qy;
        EXPECT_NEAR(px[0], 95, 12) << qx << qy;
      }
    }
  }
}

TEST_F(RawToolsTest, ExplainsFailuresAndBadCommandLines) {
  WriteFile(P("junk.raw"), std::vector<uint8_t>(5000, 1));
  struct Case {
    std::string args;
    int status;
    const char* says;
  } const cases[] = {
      {"raw2bmp --help", 0, "usage: zkm37 raw2bmp"},
      {"raw2bmp " + P("missing.raw") + " " + P("o.bmp"), 1, "cannot be opened"},
      {"raw2bmp " + P("junk.raw") + " " + P("o.bmp"), 1, "stored size"},
      {"raw2bmp --selector 4 " + P("junk.raw") + " " + P("o.bmp"), 1, "selector"},
      {"raw2bmp --selector x " + P("junk.raw") + " " + P("o.bmp"), 2,
       "--selector takes 0 to 4294967295, not 'x'"},
      {"raw2bmp " + P("junk.raw"), 2, "need IN.raw and OUT.bmp"},
      {"raw2bmp --frob a b", 2, "unknown option"},
      {"bmp2raw --help", 0, "usage: zkm37 bmp2raw"},
      {"bmp2raw " + P("junk.raw") + " " + P("o.raw"), 1, "not a bitmap or JPEG"},
      {"bmp2raw --bits 12 a b", 2, "--bits takes 16 or 8"},
      {"bmp2raw --mode 0 --selector 2 a b", 2, "no conversion for this selector and mode"},
      {"bmp2raw --mode", 2, "--mode needs a value"},
  };
  for (const auto& c : cases) {
    const CliRun r = Zkm37(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
  EXPECT_FALSE(fs::exists(P("o.bmp")));
  EXPECT_FALSE(fs::exists(P("o.raw")));
}

// Outputs that are devices, folders, links or on a full disk: what was there
// stays as it was, and the tools say what went wrong.
TEST_F(RawToolsTest, OutputsThatCannotTakeAFileKeepWhatWasThere) {
  WriteFile(P("photo.bmp"), MakeBitmap(64, 48, 24, false, Quadrants));
  ASSERT_EQ(Zkm37("bmp2raw " + P("photo.bmp") + " " + P("photo.raw")).status, 0);
  zkm37::clitest::OutputTargets targets(dir_);
  std::string why;
  const std::string null = targets.Device("null", why);
  const std::string full = targets.Device("full", why);
  // Devices and the small disk may be unavailable where the tests run; then the test is skipped
  // with the reason instead of failing.
  if (null.empty() || full.empty()) GTEST_SKIP() << why;
  // 1 MiB is less than either output needs (1573888 bytes for the raw file, 3686454 for the
  // bitmap), so both writes run out of space.
  const std::string disk = targets.SmallDisk(1 << 20, why);
  if (disk.empty()) GTEST_SKIP() << why;
  const std::vector<uint8_t> old(1000, 7);
  WriteFile(disk + "/old.raw", old);
  WriteFile(disk + "/old.bmp", old);
  // Both links lead to this file; a tool that followed one would change its contents.
  WriteFile(P("victim"), old);
  fs::create_symlink(P("victim"), P("link.raw"));
  fs::create_symlink(P("victim"), P("link.bmp"));
  fs::create_directory(P("folder"));

  const std::string toRaw = "bmp2raw " + P("photo.bmp") + " ";
  const std::string toBmp = "raw2bmp " + P("photo.raw") + " ";
  const struct {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {toRaw + null, 0, "wrote"},
      {toBmp + null, 0, "wrote"},
      {toRaw + full, 1, "No space left on device"},
      {toBmp + full, 1, "could not be written"},
      {toRaw + P("folder"), 1, "Is a directory"},
      {toBmp + P("folder"), 1, "cannot be created"},
      {toRaw + disk + "/old.raw", 1, "No space left on device"},
      {toBmp + disk + "/old.bmp", 1, "could not be written"},
      {toRaw + P("link.raw"), 1, "symbolic link"},
      {toBmp + P("link.bmp"), 1, "cannot be created"},
  };
  for (const auto& c : cases) {
    const CliRun r = Zkm37(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
  // A tool that put a finished file in place of its output name would have turned the device into
  // a regular file.
  EXPECT_TRUE(targets.IsCharDevice(null));
  EXPECT_TRUE(targets.IsCharDevice(full));
  EXPECT_TRUE(fs::is_directory(P("folder")));
  EXPECT_TRUE(fs::is_empty(P("folder")));
  EXPECT_EQ(ReadFile(disk + "/old.raw"), old);
  EXPECT_EQ(ReadFile(disk + "/old.bmp"), old);
  EXPECT_EQ(ReadFile(P("victim")), old);
  // The two files that should remain are old.raw and old.bmp.
  size_t left = 0;  // no temporary file stays behind
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(disk)) ++left;
  EXPECT_EQ(left, 2u);
}

// Inputs that never end or are not files: refused at once with a reason.
TEST_F(RawToolsTest, InputsThatAreNotFilesAreRefused) {
  fs::create_directory(P("folder"));
  // /dev/zero never reports an end, so a tool that tried to read it whole would hang here instead
  // of returning status 1.
  const struct {
    std::string args;
    const char* says;
  } cases[] = {
      {"bmp2raw /dev/zero " + P("o.raw"), "/dev/zero: is not a regular file"},
      {"bmp2raw " + P("folder") + " " + P("o.raw"), "is a folder"},
      {"raw2bmp /dev/zero " + P("o.bmp"), "cannot be opened"},
      {"raw2bmp " + P("folder") + " " + P("o.bmp"), "cannot be opened"},
  };
  for (const auto& c : cases) {
    const CliRun r = Zkm37(c.args);
    EXPECT_EQ(r.status, 1) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
  EXPECT_FALSE(fs::exists(P("o.raw")));
  EXPECT_FALSE(fs::exists(P("o.bmp")));
}

}  // namespace
}  // namespace zkm37::tools
