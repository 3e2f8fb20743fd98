// zkm37 record and zkm37 replay, run as a user would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/testing/cli_run.h"
#include "tools/testing/output_targets.h"

namespace {

namespace fs = std::filesystem;

using zkm37::clitest::CliRun;
using zkm37::clitest::Zkm37;

// Turns the raw bytes into a string so that the tests can search it.
std::string ReadText(const fs::path& p) {
  const std::vector<uint8_t> bytes = zkm37::clitest::ReadFileBytes(p);
  return {bytes.begin(), bytes.end()};
}

// Each test gets an empty folder that carries the process id, which keeps test processes running
// at the same time apart.
class RecordReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zkm37-record-replay-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(RecordReplayTest, RecordedFaultyStreamReplaysToItsPicturesAndSummary) {
  { std::ofstream(Path("faults.txt")) << "frame 12 packet 3 status error\nat 700 button click\n"; }
  // The script file is closed by the end of its block above, so its text is on disk before the
  // command reads it. 1500 packets are 1.5 emulated seconds, which puts the button click at 700
  // inside the recording.
  const CliRun record = Zkm37("record --size 176x144 --fps 15 --packets 1500 --alt 3 --faults " +
                              Path("faults.txt") + " " + Path("c.cap"));
  ASSERT_EQ(record.status, 0) << record.out;
  const CliRun replay = Zkm37("replay " + Path("c.cap") + " " + Path("out"));
  ASSERT_EQ(replay.status, 0) << replay.out;

  // Every returned picture is a file of 176 x 144 x 3 / 2 bytes, numbered in order.
  size_t frames = 0;
  // Counts upwards until a number is missing, padding to six digits: picture 12 is
  // frame-000012.i420. A gap would end the count early and show up as a mismatch with the summary
  // below.
  while (fs::exists(dir_ / "out" /
                    ("frame-" + std::string(6 - std::to_string(frames).size(), '0') +
                     std::to_string(frames) + ".i420"))) {
    ++frames;
  }
  // At 15 fps, 1.5 seconds hold about 22 frames, so the bound leaves room for those lost at the
  // start or to the fault.
  ASSERT_GT(frames, 10u);
  EXPECT_EQ(fs::file_size(dir_ / "out" / "frame-000000.i420"), 38016u);
  const std::string summary = ReadText(dir_ / "out" / "summary.json");
  // Two opening braces do not belong to a raw frame's entry. With 20 pictures the summary must
  // hold 23: 20 for the pictures, one for the empty frame and these two.
  EXPECT_EQ(static_cast<size_t>(std::count(summary.begin(), summary.end(), '{')) - 2,
            frames + 1)  // the empty raw frame that ends the collection returns nothing
      << summary;
  EXPECT_NE(summary.find("\"packet_error\": [1, 2]"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"frame_error\": [9, 0]"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"fer_mode\": 1"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"still\": true"), std::string::npos) << summary;
  // The record tool's own run saw what the replay saw.
  EXPECT_NE(record.out.find("1 bad frames"), std::string::npos) << record.out;

  // Cut short: what came before the broken record is still replayed and written.
  fs::copy_file(Path("c.cap"), Path("cut.cap"));
  // Dropping 5 bytes leaves the last record incomplete while the ones before it stay readable.
  fs::resize_file(Path("cut.cap"), fs::file_size(Path("cut.cap")) - 5);
  const CliRun cut = Zkm37("replay " + Path("cut.cap") + " " + Path("cut"));
  // The damage still makes the exit status 1, even though the pictures and the summary are
  // written.
  EXPECT_EQ(cut.status, 1) << cut.out;
  EXPECT_NE(cut.out.find("packet record cut short at offset"), std::string::npos) << cut.out;
  EXPECT_TRUE(fs::exists(dir_ / "cut" / "summary.json"));
  EXPECT_TRUE(fs::exists(dir_ / "cut" / "frame-000000.i420"));
}

TEST_F(RecordReplayTest, BadCapturesAndCommandLinesAreRefusedClearly) {
  { std::ofstream(Path("junk.cap")) << "ZKMPKT01 but not much more"; }
  struct Case {
    std::string args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"replay " + Path("missing.cap") + " " + Path("out"), 1,
       "missing.cap: No such file or directory"},
      {"replay " + Path("junk.cap") + " " + Path("out"), 1, "shorter than its 32-byte header"},
      {"replay " + Path("junk.cap"), 2, "give the capture file and the output folder"},
      {"record --size 100x100 " + Path("x.cap"), 2, "--size takes one of 160x120"},
      {"record --fps 31 " + Path("x.cap"), 2, "--fps takes 1 to 30, not '31'"},
      {"record --packets 10", 2, "capture file to write is missing"},
  };
  for (const Case& c : cases) {
    const CliRun run = Zkm37(c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.args << "\n" << run.out;
  }
}

// Stream outputs on a full disk, or a full device: they say how far they got,
// a device stays a device, and an old capture stays as it was.
TEST_F(RecordReplayTest, StreamOutputsThatFailSayHowFarTheyGot) {
  // Recorded on the ordinary disk first, so that the later replay fails on its output and not on
  // its input.
  ASSERT_EQ(Zkm37("record --packets 1500 " + Path("good.cap")).status, 0);
  zkm37::clitest::OutputTargets targets(dir_);
  std::string why;
  const std::string full = targets.Device("full", why);
  if (full.empty()) GTEST_SKIP() << why;
  // 256 KiB is too small for each of the outputs below. A 320x240 picture takes 115200 bytes in
  // I420, so the third one no longer fits.
  const std::string disk = targets.SmallDisk(256 << 10, why);
  if (disk.empty()) GTEST_SKIP() << why;
  const std::vector<uint8_t> old(1000, 3);
  zkm37::clitest::WriteFileBytes(disk + "/old.cap", old);

  CliRun r = Zkm37("record --packets 1500 " + full);
  EXPECT_EQ(r.status, 1) << r.out;
  // The full device takes no bytes at all, so the failure shows before the first packet is
  // counted.
  EXPECT_NE(r.out.find("No space left on device after 0 of 1500 packets"), std::string::npos)
      << r.out;
  EXPECT_TRUE(targets.IsCharDevice(full));
  r = Zkm37("record --packets 3000 " + disk + "/old.cap");
  EXPECT_EQ(r.status, 1) << r.out;
  // The number of packets written depends on the space the disk really offers, so only the text
  // after it is compared.
  EXPECT_NE(r.out.find("of 3000 packets; nothing written (any old file is unchanged)"),
            std::string::npos)
      << r.out;
  // The old capture must survive byte for byte, although the new one had already used up the disk.
  EXPECT_EQ(zkm37::clitest::ReadFileBytes(disk + "/old.cap"), old);

  r = Zkm37("replay " + Path("good.cap") + " " + disk + "/pictures");
  EXPECT_EQ(r.status, 1) << r.out;
  // Here the files finished before the disk filled up count as a result, so the message has to say
  // how many there are.
  EXPECT_NE(r.out.find("No space left on device; "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" pictures were written before it"), std::string::npos) << r.out;
  // The emulate command is held to the same rule: it names the cause and how many of the 40 frames
  // it reached.
  r = Zkm37("emulate --frames 40 --out " + disk + "/frames");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("No space left on device; stopped after "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" of 40 frames"), std::string::npos) << r.out;
}

}  // namespace
