// zkm37 decode, run as a user would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "common/byte_io.h"
#include "decoder/decoder.h"
#include "decoder/testing/jpeg_helpers.h"
#include "tools/testing/cli_run.h"
#include "tools/testing/output_targets.h"

namespace {

using zkm37::clitest::CliRun;
using zkm37::clitest::Zkm37;
const auto& Read = zkm37::clitest::ReadFileBytes;
const auto& Write = zkm37::clitest::WriteFileBytes;

namespace fs = std::filesystem;
using namespace zkm37::decoder;
namespace helpers = zkm37::decoder::testing;

// Each test starts with an empty scratch folder whose name holds the process id, so test processes
// running at the same time do not share files. SetUp removes the folder first because an earlier
// process with the same id may have left one behind.
class DecodeCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zkm37-decode-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(DecodeCommandTest, DecodesAFrameFile) {
  const helpers::Picture pic = helpers::MakePicture(160, 128, helpers::Pattern::kScene);
  const std::vector<uint8_t> raw = helpers::CameraFrameFromJpeg(helpers::EncodeJpeg(pic, 3), 3);
  Write(P("frame.raw"), raw);

  CliRun r = Zkm37("decode " + P("frame.raw") + " 160 128 " + P("out.i420") +
                   " --output 160x120 --gamma 4");
  ASSERT_EQ(r.status, 0) << r.out;
  // I420 holds a full plane of luma and two chroma planes of a quarter of its size, so 160 * 120 *
  // 3 / 2 = 28800 bytes.
  EXPECT_NE(r.out.find("160x120 I420, 28800 bytes"), std::string::npos) << r.out;

  // The same bytes as the decoder's own function gives.
  ASSERT_TRUE(OpenDecoder());
  // The 4 goes both to SelectGamma and into the settings, to match --gamma 4 above: the two
  // decodes must start from the same choices for the byte comparison to mean anything.
  SelectGamma(4);
  DecoderSettings settings;
  settings.gammaIndex = 4;
  std::vector<uint8_t> expected(28800);
  uint32_t bytes = 0;
  ASSERT_TRUE(DecodeFrame(settings, raw, expected, 160, 128, 160, 120, zkm37::kFourccI420, bytes));
  CloseDecoder();
  EXPECT_EQ(Read(P("out.i420")), expected);

  // Without --output the picture keeps the size given for the frame: 160 * 128 * 3 / 2 = 30720
  // bytes.
  r = Zkm37("decode " + P("frame.raw") + " 160 128 " + P("full.i420"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fs::file_size(P("full.i420")), 160u * 128 * 3 / 2);
}

TEST_F(DecodeCommandTest, AFrameThatFailsWritesNothing) {
  const helpers::Picture pic = helpers::MakePicture(176, 144, helpers::Pattern::kEdges);
  std::vector<uint8_t> raw = helpers::CameraFrameFromJpeg(helpers::EncodeJpeg(pic, 3), 3);
  // The budget is a little-endian 32-bit value at bytes 1-4, so only the header is changed and the
  // scan data stays as encoded.
  zkm37::StoreLe32(raw.data() + 1, 100);  // far too small a budget
  Write(P("short.raw"), raw);
  CliRun r = Zkm37("decode " + P("short.raw") + " 176 144 " + P("out.i420"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("does not decode"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(P("out.i420")));
  EXPECT_FALSE(fs::exists(P("out.i420.part")));

  // Byte 7 is the quality type. The small budget from above is still in raw, so this also checks
  // that the quality type gets named when both values are bad.
  raw[7] = 9;
  Write(P("quality.raw"), raw);
  r = Zkm37("decode " + P("quality.raw") + " 176 144 " + P("out.i420"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("quality type 9"), std::string::npos) << r.out;

  r = Zkm37("decode " + P("missing.raw") + " 176 144 " + P("out.i420"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("missing.raw: No such file or directory"), std::string::npos) << r.out;
  // The three runs share one output name, so this last check covers the bad quality type and the
  // missing input together.
  EXPECT_FALSE(fs::exists(P("out.i420")));
}

// Outputs that are devices or links (also one planted at a name the tool
// once used for its temporary file), and an existing picture: a device is
// written in place and stays a device, a link is never followed, replacing a
// file is said.
TEST_F(DecodeCommandTest, OutputsAreNeverReplacedByOrWrittenThroughSomethingElse) {
  const helpers::Picture pic = helpers::MakePicture(160, 128, helpers::Pattern::kScene);
  Write(P("frame.raw"), helpers::CameraFrameFromJpeg(helpers::EncodeJpeg(pic, 3), 3));
  // A decoded picture here has 30720 bytes, so a write through one of the links would show as a
  // change in these 100.
  const std::vector<uint8_t> old(100, 5);
  Write(P("victim"), old);
  fs::create_symlink(P("victim"), P("link.i420"));
  fs::create_symlink(P("victim"), P("planted.i420.part"));
  const std::string decode = "decode " + P("frame.raw") + " 160 128 ";

  CliRun r = Zkm37(decode + P("link.i420"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("is a symbolic link (not followed)"), std::string::npos) << r.out;
  // Nothing stands under planted.i420 itself yet, only the link beside it, so the run has to
  // succeed and leave the victim's bytes alone.
  r = Zkm37(decode + P("planted.i420"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Read(P("victim")), old);
  EXPECT_EQ(fs::file_size(P("planted.i420")), 160u * 128 * 3 / 2);

  // The same command again: now a regular picture stands under the name, so the run still succeeds
  // but has to say that it replaces it.
  r = Zkm37(decode + P("planted.i420"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("replacing " + P("planted.i420")), std::string::npos) << r.out;

  zkm37::clitest::OutputTargets targets(dir_);
  std::string why;
  // An empty name means that no such device can be had here, with the reason in why. The link and
  // replace checks have run by then, but the test is reported as skipped.
  const std::string null = targets.Device("null", why);
  if (null.empty()) GTEST_SKIP() << why;
  r = Zkm37(decode + null);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("replacing"), std::string::npos) << r.out;
  EXPECT_TRUE(targets.IsCharDevice(null));
  // As an input, /dev/zero has no end, so reading it to the last byte would not finish; it has to
  // be turned down by its type.
  r = Zkm37("decode /dev/zero 160 128 " + P("zero.i420"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("/dev/zero: is not a regular file"), std::string::npos) << r.out;
}

TEST_F(DecodeCommandTest, CommandLineMistakes) {
  struct Case {
    std::string args;
    std::string says;
  };
  const Case cases[] = {
      {"f 176 140 o", "not a decode size"},
      {"f 176 144 o --output 160x120", "cannot give 160x120"},
      {"f 176 144 o --gamma 10", "--gamma takes 0 to 9, not '10'"},
      {"f 176 144 o --output big", "--output takes WxH"},
      {"f 176 144", "wants FRAME WIDTH HEIGHT OUT.i420"},
      {"f 176 144 o --frob", "unknown option"},
  };
  for (const Case& c : cases) {
    const CliRun r = Zkm37("decode " + c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
  }
  const CliRun help = Zkm37("decode --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--output WxH"), std::string::npos);
}

}  // namespace
