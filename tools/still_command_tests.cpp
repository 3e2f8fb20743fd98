// Runs 'zkm37 still' against an emulated camera folder, as a user would.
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
namespace fs = std::filesystem;
using zkm37::clitest::CliRun;
const auto& ReadFile = zkm37::clitest::ReadFileBytes;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
  return bytes;
}

class StillCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zkm37-still-cli-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    cam_ = dir_ / "cameras" / "cam0";
    fs::create_directories(cam_ / "internal");
    fs::create_directories(cam_ / "card");
    fs::create_directories(dir_ / "out");
    Write(cam_ / "internal" / "PICT0001.JPG", Pattern(5000, 1));
    Write(cam_ / "internal" / "MOVI0001.AVI", Pattern(70000, 2));
    Write(cam_ / "internal" / "RAW00001.BAY", Pattern(2000, 3));
    Write(cam_ / "internal" / "NOTES.TXT.noarchive", Pattern(10, 4));
    Write(cam_ / "card" / "PICT0100.JPG", Pattern(600, 5));
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    zkm37::clitest::WriteFileBytes(path, bytes);
  }

  CliRun Z(const std::string& args, const std::string& emulator = "") {
    const std::string root = emulator.empty() ? (dir_ / "cameras").string() : emulator;
    return zkm37::clitest::RunShell(
        "cd '" + (dir_ / "out").string() + "' && ZKM37_STILL_EMULATOR='" + root +
        "' ZKM37_VIRTUAL_TIME=1 ZKM37_STILL_USB_ID=ffff:fffe " + ZKM37_CLI + " still " + args);
  }

  fs::path dir_;
  fs::path cam_;
};

#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

TEST_F(StillCommandTest, ListsBothStorages) {
  const CliRun r = Z("ls");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "storage 1 (internal memory): 3 items");
  EXPECT_HAS(r.out, "      0  MOVI0001.AVI  clip                70144");
  EXPECT_HAS(r.out, "      1  PICT0001.JPG  small picture        5120");
  EXPECT_HAS(r.out, "      2  RAW00001.BMP  raw picture          2048");
  EXPECT_HAS(r.out, "storage 2 (memory card): 1 item");
  EXPECT_EQ(r.out.find("NOTES"), std::string::npos);

  fs::remove_all(cam_ / "card");
  EXPECT_HAS(Z("ls 2").out, "storage 2 (memory card): no card");
}

TEST_F(StillCommandTest, DownloadsItems) {
  CliRun r = Z("get 1 1");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<uint8_t> expected = Pattern(5000, 1);
  expected.resize(5120, 0);  // whole blocks, as the camera sends them
  EXPECT_EQ(ReadFile(dir_ / "out" / "PICT0001.JPG"), expected);

  r = Z("get 1 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_HAS(r.out, "exists (use --force to replace it)");
  EXPECT_EQ(Z("get --force 1 1 copy.jpg").status, 0);
  EXPECT_EQ(ReadFile(dir_ / "out" / "copy.jpg"), expected);

  // Raw pictures: as stored under the camera's name.
  r = Z("get --as-stored 1 2");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(dir_ / "out" / "RAW00001.BAY").size(), 2048u);

  fs::create_directories(dir_ / "out" / "all");
  r = Z("get --as-stored 2 all all");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(dir_ / "out" / "all" / "PICT0100.JPG").size(), 1024u);

  r = Z("get 1 3");
  EXPECT_EQ(r.status, 1);
  EXPECT_HAS(r.out, "storage 1 has no item 3 (3 items)");
}

TEST_F(StillCommandTest, DeletesAndFormats) {
  CliRun r = Z("rm 1 0");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "deleted MOVI0001.AVI");
  EXPECT_TRUE(fs::exists(cam_ / "internal" / "MOVI0001.AVI.deleted"));
  EXPECT_HAS(Z("ls 1").out, "storage 1 (internal memory): 2 items");

  r = Z("format 2");
  EXPECT_EQ(r.status, 2);
  EXPECT_HAS(r.out, "add --yes to go ahead");
  EXPECT_TRUE(fs::exists(cam_ / "card" / "PICT0100.JPG"));
  r = Z("format 2 --yes");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "storage 2 (memory card) erased");
  EXPECT_TRUE(fs::exists(cam_ / "card" / "PICT0100.JPG.deleted"));
  EXPECT_HAS(Z("ls 2").out, "storage 2 (memory card): 0 items");
}

TEST_F(StillCommandTest, ShowsCameraInformation) {
  std::ofstream(cam_ / "camera.conf") << "version = 0x0217\ncard.capacity = 1048576\n";
  const CliRun r = Z("info");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "cameras found: 1");
  EXPECT_HAS(r.out, "firmware version: 0x0217");
  EXPECT_HAS(r.out, "storage 2 (memory card): ready");
  EXPECT_HAS(r.out, "capacity 1048576 bytes, 1024 in use, 100% free");
  EXPECT_HAS(r.out, "1 pictures, 1 raw pictures, 1 clips, 0 sounds, 0 other files");
}

TEST_F(StillCommandTest, ExplainsMistakes) {
  const struct {
    std::string args;
    std::string emulator;
    int status;
    std::string says;
  } cases[] = {
      {"--help", "", 0, "zkm37 still [OPTIONS] get [--as-stored] [--force] STORAGE INDEX|all"},
      {"", "", 2, "missing command"},
      {"frob", "", 2, "unknown command 'frob'"},
      {"ls 3", "", 2, "STORAGE must be 1 (internal memory) or 2 (memory card)"},
      {"get 1", "", 2, "wrong number of arguments for 'get'"},
      {"get 1 x", "", 2, "INDEX must be a number or 'all'"},
      {"--camera", "", 2, "--camera needs a camera number"},
      {"--camera 5 ls", "", 1, "there is no camera 5 (found 1, numbered from 0)"},
      {"ls", "/nonexistent/zkm37", 1, "no still camera found"},
  };
  for (const auto& c : cases) {
    const CliRun r = Z(c.args, c.emulator);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
    EXPECT_HAS(r.out, c.says);
  }
}

}  // namespace
