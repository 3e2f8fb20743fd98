// zkm37 still-emulator, clip-frame and recompress, run as a user would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/byte_io.h"
#include "tools/testing/cli_run.h"

namespace zkm37::clitest {
namespace {
namespace fs = std::filesystem;

// Runs the real command-line tool through a shell and checks exit statuses, messages and the files
// left behind. Each test gets an empty temporary folder, named after the process id and removed
// afterwards. One test follows a clip from the emulated camera through both clip commands; the
// other feeds bad input and checks that no output appears.
class StillOutputCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zkm37-clip-cli-" + std::to_string(getpid()));
    // Clears what an earlier run with the same process id may have left, since the tests rely on
    // starting from an empty folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(StillOutputCommandsTest, EmulatedCameraClipToBitmapAndRecompressed) {
  // One clip of one second keeps the run short and fixes the frame count checked at the end.
  CliRun init = Zkm37("still-emulator init " + Path("cams") +
                      " --pictures 1 --raw 0 --clips 1 --clip-seconds 1 --sounds 0");
  ASSERT_EQ(init.status, 0) << init.out;
  const std::string clip = Path("cams/cam0/card/CLIP0001.AVI");
  ASSERT_TRUE(fs::exists(clip)) << init.out;
  EXPECT_NE(init.out.find("ZKM37_STILL_EMULATOR=" + Path("cams")), std::string::npos) << init.out;

  // The same folder a second time must fail with status 1, a failed creation, and not 2, a bad
  // command line.
  CliRun again = Zkm37("still-emulator init " + Path("cams"));
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("already exists"), std::string::npos) << again.out;

  CliRun frame = Zkm37("clip-frame --size 176x144 " + clip + " " + Path("first.bmp"));
  ASSERT_EQ(frame.status, 0) << frame.out;
  const auto bitmap = ReadFileBytes(Path("first.bmp"));
  // A bitmap starts with 54 bytes of headers. A row takes 176 * 3 = 528 bytes, already a multiple
  // of 4, so it needs no padding, and the file is 54 + 528 * 144 = 76086 bytes.
  ASSERT_EQ(bitmap.size(), 54u + 176 * 3 * 144);
  // Width and height are little-endian 32-bit fields at offsets 18 and 22 of a bitmap file.
  EXPECT_EQ(LoadLe32(bitmap.data() + 18), 176u);
  EXPECT_EQ(LoadLe32(bitmap.data() + 22), 144u);

  CliRun recompress = Zkm37("recompress " + clip + " " + Path("small.avi"));
  ASSERT_EQ(recompress.status, 0) << recompress.out;
  const CliRun probe = RunShell(
      "ffprobe -v error -count_frames -show_entries "
      "stream=codec_name,nb_read_frames -of csv=p=0 " +
      Path("small.avi"));
  // One second at 15 frames a second gives 15 pictures, now MPEG-4, and the sound stream must
  // still be 8-bit PCM.
  EXPECT_EQ(probe.out, "mpeg4,15\npcm_u8,15\n");
}

TEST_F(StillOutputCommandsTest, BadInputFailsAndWritesNothing) {
  WriteFileBytes(Path("not-a-clip.avi"), std::vector<uint8_t>(5000, 0x42));
  struct Case {
    std::string args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"clip-frame " + Path("not-a-clip.avi") + " " + Path("out.bmp"), 1, "not an AVI clip"},
      {"clip-frame " + Path("absent.avi") + " " + Path("out.bmp"), 1, "absent.avi"},
      {"clip-frame --size 0x9 a b", 2, "--size"},
      {"clip-frame onlyone", 2, "need CLIP"},
      {"recompress " + Path("not-a-clip.avi") + " " + Path("out.avi"), 1, "not an AVI clip"},
      {"recompress --fast a b", 2, "unknown option"},
      {"still-emulator init " + Path("x") + " --clip-seconds 0", 2, "--clip-seconds"},
      {"still-emulator make " + Path("x"), 2, "init"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = Zkm37(c.args);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
  }
  // The one entry left is not-a-clip.avi, written above, so no failed command left an output or a
  // partial file in this folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  for (const char* command : {"clip-frame", "recompress", "still-emulator"}) {
    const CliRun help = Zkm37(std::string(command) + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: zkm37 " + std::string(command)), std::string::npos);
  }
}

}  // namespace
}  // namespace zkm37::clitest
