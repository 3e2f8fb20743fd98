// Runs 'zkm37 still' against an emulated camera folder, as a user would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/testing/cli_run.h"
#include "tools/testing/output_targets.h"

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

// A misbehaving camera names its files to lead out of the destination folder
// or to send control sequences to the terminal.
TEST_F(StillCommandTest, HostileNamesStayInsideTheFolderAndOffTheTerminal) {
  const auto entry = [](std::string_view nameAndExt) {
    std::vector<uint8_t> raw(32, 0);
    std::copy(nameAndExt.begin(), nameAndExt.end(), raw.begin());
    raw[11] = 0x20;  // archive
    raw[28] = 100;   // 100 bytes
    return raw;
  };
  std::vector<uint8_t> listing;
  for (std::string_view name :
       {std::string_view("../../EVJPG"), std::string_view("/ETC/PASSWD"),
        std::string_view("\x1b[31mAB\aJPG"), std::string_view("..         ")}) {
    const auto raw = entry(name);
    listing.insert(listing.end(), raw.begin(), raw.end());
  }
  Write(cam_ / "card.entries", listing);

  CliRun r = Z("ls 2");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\a'), std::string::npos) << r.out;
  EXPECT_HAS(r.out, "storage 2 (memory card): 5 items");

  r = Z("get 2 all");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(dir_ / "out")) {
    written.push_back(e.path().filename().string());
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{".._.._EV.JPG", "PICT0100.JPG", "_ETC_PAS.SWD",
                                               "__31mAB_.JPG", "___"}));
  EXPECT_EQ(ReadFile(dir_ / "out" / ".._.._EV.JPG"), std::vector<uint8_t>(512, 0));
  // Nothing beside or above the destination.
  EXPECT_FALSE(fs::exists(dir_ / "EV.JPG"));
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "EV.JPG"));
}

// A download that fails (a full disk) or a target that is a link: the old
// file stays, and nothing partial is left under the target's name.
TEST_F(StillCommandTest, FailedDownloadsKeepWhatWasThere) {
  std::vector<uint8_t> big(32, 0);  // a 2 MiB entry, its file 2 MiB of zeros
  const std::string name = "BIG00001JPG";
  std::copy(name.begin(), name.end(), big.begin());
  big[11] = 0x20;
  big[30] = 0x20;
  Write(cam_ / "card.entries", big);
  zkm37::clitest::OutputTargets targets(dir_);
  std::string why;
  const std::string disk = targets.SmallDisk(1 << 20, why);
  if (disk.empty()) GTEST_SKIP() << why;
  const std::vector<uint8_t> old(700, 9);
  Write(fs::path(disk) / "keep.jpg", old);
  Write(dir_ / "victim", old);
  fs::create_symlink(dir_ / "victim", dir_ / "out" / "link.jpg");
  fs::create_symlink(dir_ / "nowhere", dir_ / "out" / "dangling.jpg");

  CliRun r = Z("get --force 2 1 " + disk + "/keep.jpg");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_HAS(r.out, "No space left on device");
  EXPECT_EQ(ReadFile(fs::path(disk) / "keep.jpg"), old);
  r = Z("get 2 1 " + disk + "/new.jpg");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_FALSE(fs::exists(fs::path(disk) / "new.jpg"));
  size_t left = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(disk)) ++left;
  EXPECT_EQ(left, 1u);  // no temporary file either

  for (const char* link : {"link.jpg", "dangling.jpg"}) {
    r = Z(std::string("get 2 0 ") + link);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_HAS(r.out, "exists (use --force to replace it)");
    r = Z(std::string("get --force 2 0 ") + link);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_HAS(r.out, "cannot be written");
  }
  EXPECT_EQ(ReadFile(dir_ / "victim"), old);
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

// A listing that does not come in full is a failure, not an empty storage.
TEST_F(StillCommandTest, ListingsThatFailPartWaySaySo) {
  const struct {
    const char* conf;
    const char* says;
  } cases[] = {
      {"fail = pipe:1\n", "the listing's transfer failed"},
      {"fail = directory_size:1\n", "the camera did not tell the listing's length"},
      {"fail = prepare\n", "the storage could not be prepared"},
      {"internal.extra_listing_bytes = 3000000\n", "the camera announced a listing longer"},
  };
  for (const auto& c : cases) {
    std::ofstream(cam_ / "camera.conf") << c.conf;
    CliRun r = Z("ls 1");
    EXPECT_EQ(r.status, 1) << c.conf << r.out;
    EXPECT_HAS(r.out,
               std::string("storage 1 (internal memory): the listing cannot be read: ") + c.says);
    r = Z("get 1 0");
    EXPECT_EQ(r.status, 1) << c.conf << r.out;
    EXPECT_HAS(r.out, "the listing cannot be read");
  }
  std::ofstream(cam_ / "camera.conf") << "internal.used = 4000000000\n";
  const CliRun r = Z("info");
  EXPECT_HAS(r.out,
             "4000000000 in use (more than the capacity: the camera's figures do not agree)");
  EXPECT_EQ(r.out.find("% free\n  3 pictures"), std::string::npos) << r.out;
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
