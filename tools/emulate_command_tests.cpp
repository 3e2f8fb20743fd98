// Runs `zkm37 emulate` as a user would and checks the frames it writes.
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
#include "tools/testing/cli_run.h"

namespace {

using zkm37::clitest::CliRun;
using zkm37::clitest::Zkm37;
const auto& ReadFile = zkm37::clitest::ReadFileBytes;

namespace fs = std::filesystem;

class EmulateCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zkm37-emulate-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // SetUp does not create this folder, so the first run of a test also shows that the tool creates
  // a missing --out folder. Later runs in the same test write into it again.
  std::string Out() const { return (dir_ / "frames").string(); }
  // The temporary stream closes at the end of its statement, so the text is complete before a
  // command opens the file. On POSIX systems text mode changes no bytes, which the binary PPM
  // below relies on.
  std::string WriteText(const char* name, const std::string& text) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << text;
    return path.string();
  }

  fs::path dir_;
};

TEST_F(EmulateCommand, WritesRawFramesAsTheDriverHandsThemOn) {
  const CliRun r = Zkm37("emulate --frames 3 --size 240x180 --alt 5 --out " + Out());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("3 frame(s) of 240x180 (coded 320x240)"), std::string::npos) << r.out;
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> f =
        ReadFile(fs::path(Out()) / ("frame-000" + std::to_string(i) + ".raw"));
    ASSERT_GT(f.size(), 13u);
    EXPECT_EQ(f.size() % 767, 0u);  // whole packets of 768 bytes, markers removed
    // The top byte is widened to uint32_t first, because shifting a promoted int by 24 could reach
    // the sign bit.
    const uint32_t budget = f[1] | f[2] << 8 | f[3] << 16 | uint32_t{f[4]} << 24;
    EXPECT_EQ(budget, f.size());
    EXPECT_EQ(f[7], 3);        // quality type
    // The header stores sizes in units of 8 pixels: 40 * 8 = 320 and 30 * 8 = 240.
    EXPECT_EQ(f[5] * 8, 320);  // coded width
    EXPECT_EQ(f[6] * 8, 240);
  }
  // Exactly three entries: no temporary file may stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(Out()), fs::directory_iterator()), 3);

  // As sent: the camera's own header bytes stay.
  const CliRun sent =
      Zkm37("emulate --frames 1 --size 160x120 --quality 1 --as-sent --out " + Out());
  ASSERT_EQ(sent.status, 0) << sent.out;
  // The folder is the one used above, so this run has replaced the first run's frame-0000.raw.
  const std::vector<uint8_t> f = ReadFile(fs::path(Out()) / "frame-0000.raw");
  ASSERT_GT(f.size(), 13u);
  // When the tool fills in the budget, these are its two high bytes. A non-zero byte 4 would then
  // mean at least 16777216 bytes, far more than such a frame has, so the two header forms cannot
  // be confused.
  EXPECT_EQ(f[3], 0x05);  // link indicator: the size index ...
  EXPECT_NE(f[4], 0);     // ... and a non-zero byte
  EXPECT_EQ(f[7], 1);
  EXPECT_EQ(f[6] * 8, 128);
}

TEST_F(EmulateCommand, FaultsAndPicturesFromFiles) {
  // Marker 50 is out of sequence so early in a frame, which makes the collector drop the packet
  // and mark the frame. Frames count from 0, so the second file is the bad one, and an intact
  // frame 2 shows that the next header recovers.
  const std::string script =
      WriteText("faults.txt", "# spoil frame 1\nframe 1 packet 1 marker 50\n");
  CliRun r = Zkm37("emulate --frames 3 --size 160x120 --faults " + script + " --out " + Out());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(fs::path(Out()) / "frame-0001-bad.raw"));
  EXPECT_TRUE(fs::exists(fs::path(Out()) / "frame-0002.raw"));
  EXPECT_NE(r.out.find("1 damaged"), std::string::npos) << r.out;

  // A camera that stops sending ends the run with an error, not a hang.
  const std::string stall = WriteText("stall.txt", "frame 1 stall silent\n");
  // For 3 frames the tool gives up after 3 * 2000 + 10000 = 16000 packets of virtual time.
  r = Zkm37("emulate --frames 3 --size 160x120 --faults " + stall + " --out " + Out());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("sent only"), std::string::npos) << r.out;

  std::string ppm = "P6\n4 2\n255\n";
  // A 4 by 2 picture needs 8 pixels of 3 bytes. The braces build a string from three single
  // characters, so the zero byte in the first pixel is kept.
  for (int i = 0; i < 8; ++i) ppm += std::string{char(i * 30), char(200 - i * 20), char(90)};
  const std::string picture = WriteText("picture.ppm", ppm);
  r = Zkm37("emulate --frames 2 --size 176x144 --picture " + picture + " --out " + Out());
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(EmulateCommand, ExplainsBadCommandLines) {
  const std::string badScript = WriteText("bad.txt", "packet 1 drop\nframe 2 wobble\n");
  const std::string notPicture = WriteText("not.ppm", "hello");
  const struct {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"--help", 0, "frame RANGE packet RANGE ACTION"},
      {"--frames 2", 2, "--out DIR is required"},
      {"--size 100x100 --out x", 2,
       "--size takes one of 160x120, 176x144, 240x180, 320x240, 352x288 or 640x480, not '100x100'"},
      {"--size 320x240x --out x", 2, "not '320x240x'"},
      {"--alt 8 --out x", 2, "--alt takes 1 to 7, not '8'"},
      {"--frames 0 --out x", 2, "--frames takes 1 to 100000, not '0'"},
      {"--fps", 2, "--fps needs a value"},
      {"--colour red --out x", 2, "unknown option --colour"},
      {"--faults " + badScript + " --out " + Out(), 1, "bad.txt:2: unknown frame fault 'wobble'"},
      {"--faults /nonexistent/f.txt --out " + Out(), 1, "cannot read /nonexistent/f.txt"},
      {"--picture " + notPicture + " --out " + Out(), 1, "not a PPM"},
  };
  for (const auto& c : cases) {
    const CliRun r = Zkm37("emulate " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
  const CliRun overview = Zkm37("--help");
  EXPECT_NE(overview.out.find("emulate"), std::string::npos);
}

}  // namespace
