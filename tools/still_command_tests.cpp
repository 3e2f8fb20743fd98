// Runs 'zkm37 still' against an emulated camera folder, as a user would.
#include <gtest/gtest.h>
#include <signal.h>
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
// A reference bound to the shared helper, so the tests can call it by a short local name without a
// wrapper function.
const auto& ReadFile = zkm37::clitest::ReadFileBytes;

// Makes contents that a test can work out again instead of storing them: byte i is i * 7 + seed,
// cut to 8 bits. Pattern(5000, 1) starts 1, 8, 15. Because 7 is odd, the bytes run through all 256
// values before they repeat, and another seed gives another first byte, so a mix-up of two files
// shows.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
  return bytes;
}

class StillCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folders. An
    // earlier process may have had the same id and died before TearDown, so the folder is cleared
    // before use.
    dir_ = fs::temp_directory_path() / ("zkm37-still-cli-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    cam_ = dir_ / "cameras" / "cam0";
    fs::create_directories(cam_ / "internal");
    fs::create_directories(cam_ / "card");
    fs::create_directories(dir_ / "out");
    // The sizes are no multiples of 512, so a listing that rounds up can be told from a download
    // that gives the exact length. Items are numbered from 0 in name order, not in the order
    // written here: MOVI0001 is 0, PICT0001 is 1 and RAW00001 is 2.
    Write(cam_ / "internal" / "PICT0001.JPG", Pattern(5000, 1));
    Write(cam_ / "internal" / "MOVI0001.AVI", Pattern(70000, 2));
    Write(cam_ / "internal" / "RAW00001.BAY", Pattern(2000, 3));
    // The tests expect this file to stay out of listings and counts: internal memory has three
    // items, not four.
    Write(cam_ / "internal" / "NOTES.TXT.noarchive", Pattern(10, 4));
    Write(cam_ / "card" / "PICT0100.JPG", Pattern(600, 5));
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    zkm37::clitest::WriteFileBytes(path, bytes);
  }

  // The command line that runs `zkm37 still ARGS` in out/ against the test's
  // cameras, with a registry of the test's own.
  std::string Command(const std::string& args, const std::string& emulator = "",
                      bool virtualTime = true) const {
    const std::string root = emulator.empty() ? (dir_ / "cameras").string() : emulator;
    return "cd '" + (dir_ / "out").string() + "' && ZKM37_STILL_EMULATOR='" + root +
           "' ZKM37_REGISTRY='" + (dir_ / "registry.db").string() + "' XDG_STATE_HOME='" +
           (dir_ / "state").string() + "'" + (virtualTime ? " ZKM37_VIRTUAL_TIME=1" : "") +
           " ZKM37_STILL_USB_ID=ffff:fffe exec " + ZKM37_CLI + " still " + args;
  }
  CliRun Z(const std::string& args, const std::string& emulator = "") {
    return zkm37::clitest::RunShell(Command(args, emulator));
  }
  // Switches the still library's trace on (read when the library loads).
  void TraceFlags(uint32_t flags) {
    const CliRun r = zkm37::clitest::RunShell(
        "ZKM37_REGISTRY='" + (dir_ / "registry.db").string() + "' " + ZKM37_CLI +
        " reg set '\\Registry\\MACHINE\\SOFTWARE\\Halvex\\DCX' zkm37api.dll " +
        std::to_string(flags));
    ASSERT_EQ(r.status, 0) << r.out;
  }
  // Files whose names show they are a writer's leftovers.
  static std::vector<std::string> Leftovers(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name.find(".part") != std::string::npos || name.ends_with(".tmp")) {
        found.push_back(name);
      }
    }
    return found;
  }

  fs::path dir_;
  fs::path cam_;
};

// Checks for a substring and prints the whole text on failure. The text argument is evaluated
// again for that message, so a call such as Z("ls 2").out runs the command a second time when the
// check fails.
#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

TEST_F(StillCommandTest, ListsBothStorages) {
  const CliRun r = Z("ls");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "storage 1 (internal memory): 3 items");
  // Listed sizes are whole 512-byte blocks: 70000 bytes take 137 blocks, 70144; 5000 take 10,
  // 5120; 2000 take 4, 2048. The stored .BAY file is listed under .BMP, the form in which it is
  // handed out.
  EXPECT_HAS(r.out, "      0  MOVI0001.AVI  clip                70144");
  EXPECT_HAS(r.out, "      1  PICT0001.JPG  small picture        5120");
  EXPECT_HAS(r.out, "      2  RAW00001.BMP  raw picture          2048");
  EXPECT_HAS(r.out, "storage 2 (memory card): 1 item");
  EXPECT_EQ(r.out.find("NOTES"), std::string::npos);

  // Taking the folder away stands for pulling the card out, which must read differently from a
  // card with no items.
  fs::remove_all(cam_ / "card");
  EXPECT_HAS(Z("ls 2").out, "storage 2 (memory card): no card");
}

TEST_F(StillCommandTest, DownloadsItems) {
  CliRun r = Z("get 1 1");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<uint8_t> expected = Pattern(5000, 1);  // the file as stored
  // All 5000 bytes and no more: the 5120 of the listing must not leak into the saved file as
  // padding.
  EXPECT_EQ(ReadFile(dir_ / "out" / "PICT0001.JPG"), expected);
  EXPECT_HAS(r.out, "./PICT0001.JPG  5000 bytes");
  EXPECT_HAS(r.out, "PICT0001.JPG: ");  // the quiet progress off a terminal
  EXPECT_HAS(r.out, " 100%  done");

  r = Z("get 1 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_HAS(r.out, "exists (use --force to replace it)");
  // The third argument names the target file. --force has nothing to replace here and must do no
  // harm.
  EXPECT_EQ(Z("get --force 1 1 copy.jpg").status, 0);
  EXPECT_EQ(ReadFile(dir_ / "out" / "copy.jpg"), expected);

  // Raw pictures come from the library as bitmaps only: bytes that are no raw
  // picture cannot be saved, and nothing is written.
  r = Z("get 1 2");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_HAS(r.out, "RAW00001.BMP: the raw picture cannot be converted to a bitmap");
  r = Z("get --as-stored 1 2");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_HAS(r.out, "hands out raw pictures only as bitmaps");
  EXPECT_FALSE(fs::exists(dir_ / "out" / "RAW00001.BMP"));

  fs::create_directories(dir_ / "out" / "all");
  // The first "all" is the index, the second the existing folder that receives the files.
  r = Z("get --as-stored 2 all all");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(dir_ / "out" / "all" / "PICT0100.JPG"), Pattern(600, 5));

  // With three items numbered 0 to 2, item 3 is the first index out of range.
  r = Z("get 1 3");
  EXPECT_EQ(r.status, 1);
  EXPECT_HAS(r.out, "storage 1 has no item 3 (3 items)");
  EXPECT_TRUE(Leftovers(dir_ / "out").empty());
}

// A misbehaving camera names its files to lead out of the destination folder
// or to send control sequences to the terminal.
TEST_F(StillCommandTest, HostileNamesStayInsideTheFolderAndOffTheTerminal) {
  // Builds one 32-byte directory entry in the FAT layout: eight characters of name, three of
  // extension, with no dot between them. "../../EVJPG" is therefore the name "../../EV" with the
  // extension "JPG". The names passed in must be 11 characters long, or they would leave part of
  // the field zero or run into the attribute byte.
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
  // These entries are listed after the real files of the card, so PICT0100.JPG keeps index 0 and
  // the storage has 1 + 4 = 5 items.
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
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  // Comparing the full list also catches a file that nobody expected.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{".._.._EV.JPG", "PICT0100.JPG", "_ETC_PAS.SWD",
                                               "__31mAB_.JPG", "___"}));
  // The length comes from the entry, whose size field says 100; the contents of such a file are
  // zeros.
  EXPECT_EQ(ReadFile(dir_ / "out" / ".._.._EV.JPG"), std::vector<uint8_t>(100, 0));
  // Nothing beside or above the destination.
  EXPECT_FALSE(fs::exists(dir_ / "EV.JPG"));
  // From out/, "../../EV.JPG" would land here, two levels up; a single ".." would reach dir_,
  // checked above.
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "EV.JPG"));
}

// A download that fails (a full disk) or a target that is a link: the old
// file stays, and nothing partial is left under the target's name.
TEST_F(StillCommandTest, FailedDownloadsKeepWhatWasThere) {
  std::vector<uint8_t> big(32, 0);  // a 2 MiB entry, its file 2 MiB of zeros
  const std::string name = "BIG00001JPG";
  std::copy(name.begin(), name.end(), big.begin());
  big[11] = 0x20;
  // The size is little-endian in bytes 28 to 31, so 0x20 in byte 30 is 0x20 << 16 = 2097152 bytes.
  big[30] = 0x20;
  Write(cam_ / "card.entries", big);
  zkm37::clitest::OutputTargets targets(dir_);
  std::string why;
  // A disk of 1 MiB cannot hold the 2 MiB file, so the write has to fail. Where no such disk can
  // be set up, the whole test is skipped, the link checks included.
  const std::string disk = targets.SmallDisk(1 << 20, why);
  if (disk.empty()) GTEST_SKIP() << why;
  const std::vector<uint8_t> old(700, 9);
  Write(fs::path(disk) / "keep.jpg", old);
  Write(dir_ / "victim", old);
  fs::create_symlink(dir_ / "victim", dir_ / "out" / "link.jpg");
  fs::create_symlink(dir_ / "nowhere", dir_ / "out" / "dangling.jpg");

  // Item 1 is the big entry, as PICT0100.JPG comes first with index 0.
  CliRun r = Z("get --force 2 1 " + disk + "/keep.jpg");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_HAS(r.out, "No space left on device");
  EXPECT_EQ(ReadFile(fs::path(disk) / "keep.jpg"), old);
  r = Z("get 2 1 " + disk + "/new.jpg");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_FALSE(fs::exists(fs::path(disk) / "new.jpg"));
  size_t left = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(disk)) ++left;
  // The one file left is keep.jpg.
  EXPECT_EQ(left, 1u);  // no temporary file either

  for (const char* link : {"link.jpg", "dangling.jpg"}) {
    // A link counts as existing even when its target does not, and --force does not write through
    // it either. The small item 0 is used so that lack of space cannot be the cause.
    r = Z(std::string("get 2 0 ") + link);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_HAS(r.out, "exists (use --force to replace it)");
    r = Z(std::string("get --force 2 0 ") + link);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_HAS(r.out, "cannot be written");
  }
  // The links' targets prove it: the first is unchanged and the second was never created.
  EXPECT_EQ(ReadFile(dir_ / "victim"), old);
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

// A storage whose listing does not come in full has no items; the camera
// stays usable, and the library's error trace (switched on in the registry)
// says why.
TEST_F(StillCommandTest, ListingsThatFailPartWaySaySo) {
  TraceFlags(0x4);
  const struct {
    const char* conf;
    const char* says;
    bool cardListed;
  } cases[] = {
      {"fail = pipe:1\n", "the listing's transfer failed", true},
      {"fail = directory_size:1\n", "the camera did not tell the listing's length", true},
      {"fail = prepare\n", "the storage could not be prepared", false},
      {"internal.extra_listing_bytes = 3000000\n", "the camera announced a listing longer", true},
  };
  for (const auto& c : cases) {
    std::ofstream(cam_ / "camera.conf") << c.conf;
    CliRun r = Z("ls");
    EXPECT_EQ(r.status, 0) << c.conf << r.out;
    EXPECT_HAS(r.out, "storage 1 (internal memory): 0 items");
    EXPECT_HAS(r.out,
               std::string("*** ERROR *** Storage 0: the listing cannot be read: ") + c.says);
    if (c.cardListed) {
      EXPECT_HAS(r.out, "storage 2 (memory card): 1 item");
    }
    r = Z("get 1 0");
    EXPECT_EQ(r.status, 1) << c.conf << r.out;
    EXPECT_HAS(r.out, "storage 1 has no item 0 (0 items)");
  }
  std::ofstream(cam_ / "camera.conf") << "internal.used = 4000000000\n";
  const CliRun r = Z("info");
  EXPECT_HAS(r.out, "the camera's figures do not agree");
  EXPECT_HAS(r.out, "3 items: 1 pictures");
}

// A camera of pictures, clips and sounds that all save as stored, in both
// storages, for downloads of everything.
class StillGetAllTest : public StillCommandTest {
 protected:
  void SetUp() override {
    StillCommandTest::SetUp();
    root_ = dir_ / "plain";
    const fs::path cam = root_ / "cam0";
    fs::create_directories(cam / "internal");
    fs::create_directories(cam / "card");
    Write(cam / "internal" / "PICT0001.JPG", Pattern(5000, 1));
    Write(cam / "internal" / "MOVI0001.AVI", Pattern(9000, 2));
    Write(cam / "card" / "PICT0100.JPG", Pattern(600, 3));
    Write(cam / "card" / "SND00001.WAV", Pattern(700, 4));
  }
  CliRun Get(const std::string& args) { return Z(args, root_.string()); }
  fs::path Out(const std::string& name) const { return dir_ / "out" / name; }

  fs::path root_;
};

TEST_F(StillGetAllTest, EverythingOnceAndARunAgainKeepsWhatIsThere) {
  CliRun r = Get("get all");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "4 downloaded");
  EXPECT_EQ(ReadFile(Out("PICT0001.JPG")), Pattern(5000, 1));
  EXPECT_EQ(ReadFile(Out("SND00001.WAV")), Pattern(700, 4));
  // Everything is there already: a success that says so.
  r = Get("get all");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "0 downloaded, kept 4 already there");
  // One storage's all, then one item: without --skip-existing an item asked
  // for by its index that is there already is a mistake.
  r = Get("get 2 all");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "0 downloaded, kept 2 already there");
  r = Get("get 1 0");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_HAS(r.out, "MOVI0001.AVI exists (use --force to replace it)");
  r = Get("get --skip-existing 1 0");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "MOVI0001.AVI  kept (already there)");
  // A changed file is replaced with --force only.
  Write(Out("PICT0100.JPG"), Pattern(10, 9));
  r = Get("get --force all");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "4 downloaded");
  EXPECT_EQ(ReadFile(Out("PICT0100.JPG")), Pattern(600, 3));
  EXPECT_TRUE(Leftovers(dir_ / "out").empty());
}

TEST_F(StillGetAllTest, FileNamePatterns) {
  const struct {
    const char* pattern;
    std::vector<std::string> files;
  } cases[] = {
      {"%s/%n",
       {"card/PICT0100.JPG", "card/SND00001.WAV", "internal/MOVI0001.AVI",
        "internal/PICT0001.JPG"}},
      {"%i-%s-%n",
       {"0-card-PICT0100.JPG", "0-internal-MOVI0001.AVI", "1-card-SND00001.WAV",
        "1-internal-PICT0001.JPG"}},
      {"100%%-%i", {}},  // two storages, one index: names clash
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const fs::path dest = dir_ / "named";
    fs::remove_all(dest);
    fs::create_directories(dest);
    const CliRun r = Get(std::string("get --filename '") + c.pattern + "' all " + dest.string());
    if (c.files.empty()) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_HAS(r.out, "100%-0: another item of this run was saved under that name");
      EXPECT_EQ(ReadFile(dest / "100%-0"), Pattern(9000, 2));  // the first one stays
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      if (e.is_regular_file()) found.push_back(fs::relative(e.path(), dest).string());
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.files);
  }
  EXPECT_EQ(ReadFile(dir_ / "named" / "100%-1"), Pattern(5000, 1));
}

TEST_F(StillGetAllTest, NewTakesOnlyWhatThisCameraDidNotGiveBefore) {
  CliRun r = Get("get 1 all");
  ASSERT_EQ(r.status, 0) << r.out;
  // Gone from here, but downloaded before: --new leaves it.
  fs::remove(Out("PICT0001.JPG"));
  Write(root_ / "cam0" / "card" / "PICT0101.JPG", Pattern(800, 5));
  r = Get("get --new all");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "3 downloaded, 2 downloaded before (--new)");
  EXPECT_FALSE(fs::exists(Out("PICT0001.JPG")));
  EXPECT_EQ(ReadFile(Out("PICT0101.JPG")), Pattern(800, 5));
  r = Get("get --new all");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "0 downloaded, 5 downloaded before (--new)");
  r = Get("get --new 1 1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "item 1 was downloaded before");
  // Another camera number is another camera.
  fs::create_directories(root_ / "cam1" / "card");
  fs::create_directories(root_ / "cam1" / "internal");
  Write(root_ / "cam1" / "internal" / "PICT0001.JPG", Pattern(5000, 1));
  r = Get("--camera 1 get --new all");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "1 downloaded\n");
}

TEST_F(StillGetAllTest, InfoCountsAddUpWithOtherFiles) {
  Write(root_ / "cam0" / "internal" / "DATA.BIN", Pattern(100, 6));
  const CliRun r = Get("info");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "  3 items: 1 pictures, 0 raw pictures, 1 clips, 0 sounds, 1 other files\n");
  EXPECT_HAS(r.out, "  2 items: 1 pictures, 0 raw pictures, 0 clips, 1 sounds\n");
}

TEST_F(StillGetAllTest, UsageMistakesTakeOneLineAndPointToHelp) {
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"get --filename '%x' all", "--filename knows %n (name), %s (storage), %i (index) and %%"},
      {"get --filename '../%n' all", "--filename may not hold empty, '.' or '..' folder names"},
      {"get --filename '/tmp/%n' all",
       "--filename names a file inside DEST: no '/' at its start or end"},
      {"get --filename", "--filename needs a value"},
      {"get --skip-existing --force all", "--skip-existing and --force exclude each other"},
      {"ls --new", "--skip-existing, --new and --filename are for 'get'"},
      {"get all 1 2", "wrong number of arguments for 'get all'"},
      {"get", "wrong number of arguments for 'get'"},
      {"get 3 all", "STORAGE must be 1 (internal memory) or 2 (memory card)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun r = Get(c.args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.out, std::string("zkm37 still: ") + c.says + " (see --help)\n");
  }
}

TEST_F(StillCommandTest, DeletesAndFormats) {
  CliRun r = Z("rm 1 0");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "deleted MOVI0001.AVI");
  // The emulator renames a deleted file instead of removing it, which lets the test see which file
  // the command picked.
  EXPECT_TRUE(fs::exists(cam_ / "internal" / "MOVI0001.AVI.deleted"));
  EXPECT_HAS(Z("ls 1").out, "storage 1 (internal memory): 2 items");

  r = Z("format 2");
  // Status 2, as for a mistake on the command line, and the card must be untouched.
  EXPECT_EQ(r.status, 2);
  EXPECT_HAS(r.out, "add --yes to go ahead");
  EXPECT_TRUE(fs::exists(cam_ / "card" / "PICT0100.JPG"));
  r = Z("format 2 --yes");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "storage 2 (memory card) erased");
  EXPECT_TRUE(fs::exists(cam_ / "card" / "PICT0100.JPG.deleted"));
  // The renamed file is still in the folder but no longer counts as an item.
  EXPECT_HAS(Z("ls 2").out, "storage 2 (memory card): 0 items");
}

TEST_F(StillCommandTest, ShowsCameraInformation) {
  std::ofstream(cam_ / "camera.conf") << "version = 0x0217\ncard.capacity = 1048576\n";
  const CliRun r = Z("info");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, "cameras found: 1");
  EXPECT_HAS(r.out, "firmware version: 0x0217");
  EXPECT_HAS(r.out, "storage 2 (memory card): ready");
  EXPECT_HAS(r.out, "camera 0: Halvex (r) PC Camera RQ450\n");
  // The 600-byte picture takes about 0.06% of 1048576 bytes, too little to show in a whole
  // percentage.
  EXPECT_HAS(r.out, "capacity 1048576 bytes, 100% free");
  EXPECT_HAS(r.out, "3 items: 1 pictures, 1 raw pictures, 1 clips, 0 sounds");
  fs::remove_all(cam_ / "card");
  EXPECT_HAS(Z("info").out, "storage 2 (memory card): no card");
}

TEST_F(StillCommandTest, ExplainsMistakes) {
  const struct {
    std::string args;
    std::string emulator;
    int status;
    std::string says;
  } cases[] = {
      {"--help", "", 0, "zkm37 still [OPTIONS] get [GET OPTIONS] all [DEST]"},
      {"--convert gif get 1 0", "", 2, "--convert takes jpeg, bmp or recompress, not 'gif'"},
      {"--convert bmp ls", "", 2, "--convert is for 'get'"},
      {"preview 1 0", "", 2, "wrong number of arguments for 'preview'"},
      {"preview --size 0x10 1 0 p.bmp", "", 2, "--size takes WxH, each side 1 to 4096, not '0x10'"},
      {"get --convert bmp 1 0", "", 1, "MOVI0001.AVI is a clip; --convert bmp does not apply"},
      {"", "", 2, "missing command"},
      {"frob", "", 2, "unknown command 'frob'"},
      {"ls 3", "", 2, "STORAGE must be 1 (internal memory) or 2 (memory card)"},
      {"get 1", "", 2, "wrong number of arguments for 'get'"},
      {"get 1 x", "", 2, "INDEX must be a number or 'all'"},
      {"--camera", "", 2, "--camera needs a value"},
      {"--camera 5 ls", "", 1, "there is no camera 5 (found 1, numbered from 0)"},
      {"ls", "/nonexistent/zkm37", 1, "no still camera found"},
  };
  for (const auto& c : cases) {
    const CliRun r = Z(c.args, c.emulator);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
    EXPECT_HAS(r.out, c.says);
  }
}

// Little-endian fields of a bitmap file: "BM", then width and height.
struct BitmapSize {
  // Stays false, with both sizes 0, for anything that is not recognised as a bitmap.
  bool isBitmap = false;
  int32_t width = 0;
  int32_t height = 0;
};
BitmapSize BitmapFileSize(const std::vector<uint8_t>& file) {
  // 54 bytes are the 14-byte file header and the 40-byte info header, so the reads up to byte 25
  // stay inside the file.
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return {};
  // Width 1280 is stored as 00 05 00 00 and read as 5 << 8. The top byte is made unsigned before
  // its shift by 24, which could overflow an int. A negative height, which marks a top-down
  // bitmap, is returned as negative.
  const auto le32 = [&](size_t at) {
    return static_cast<int32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
                                static_cast<uint32_t>(file[at + 3]) << 24);
  };
  return {true, le32(18), le32(22)};
}

// A camera as the emulator makes it: pictures, a raw picture, a clip, a sound.
TEST_F(StillCommandTest, ConvertsAndPreviewsThroughTheLibrary) {
  const fs::path made = dir_ / "made";
  const CliRun init =
      zkm37::clitest::RunShell(std::string(ZKM37_CLI) + " still-emulator init '" + made.string() +
                               "' --pictures 1 --raw 1 --clips 1 --clip-seconds 1 --sounds 1");
  ASSERT_EQ(init.status, 0) << init.out;
  const std::string cams = made.string();
  const auto Run = [&](const std::string& args) { return Z(args, cams); };

  // Storage 1: PICT0001.JPG, RAW00001.BMP; storage 2: CLIP0001.AVI, SND00001.WAV.
  CliRun r = Run("get 1 all");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(dir_ / "out" / "PICT0001.JPG"),
            ReadFile(made / "cam0" / "internal" / "PICT0001.JPG"));
  BitmapSize b = BitmapFileSize(ReadFile(dir_ / "out" / "RAW00001.BMP"));
  EXPECT_TRUE(b.isBitmap && b.width == 1280 && b.height == 960) << r.out;

  r = Run("get --convert bmp 1 all");
  EXPECT_EQ(r.status, 0) << r.out;
  b = BitmapFileSize(ReadFile(dir_ / "out" / "PICT0001.BMP"));
  EXPECT_TRUE(b.isBitmap && b.width == 1024 && b.height == 768) << r.out;
  // The raw picture is a bitmap already: it would be saved as it comes, where
  // it is already.
  EXPECT_HAS(r.out, "RAW00001.BMP  kept (already there)");
  EXPECT_HAS(r.out, "1 downloaded, kept 1 already there");

  r = Run("get --convert jpeg 1 1 raw.jpg");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<uint8_t> jpeg = ReadFile(dir_ / "out" / "raw.jpg");
  ASSERT_GE(jpeg.size(), 2u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_HAS(r.out, "RAW00001.JPG: ");  // its progress, named as the file it becomes

  r = Run("get --convert recompress 2 all");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<uint8_t> clip = ReadFile(dir_ / "out" / "CLIP0001.AVI");
  ASSERT_GE(clip.size(), 12u);
  EXPECT_EQ(std::string(clip.begin() + 8, clip.begin() + 12), "AVI ");
  EXPECT_NE(clip, ReadFile(made / "cam0" / "card" / "CLIP0001.AVI"));
  EXPECT_EQ(ReadFile(dir_ / "out" / "SND00001.WAV"),
            ReadFile(made / "cam0" / "card" / "SND00001.WAV"));  // as stored

  const struct {
    std::string args;
    int32_t width;
    int32_t height;
  } previews[] = {{"preview --size 160x120 1 0 p-pict.bmp", 160, 120},
                  {"preview --size 320x240 1 1 p-raw.bmp", 320, 240},
                  {"preview 2 0 p-clip.bmp", 352, 288}};
  for (const auto& p : previews) {
    r = Run(p.args);
    ASSERT_EQ(r.status, 0) << p.args << ": " << r.out;
    const std::string file = p.args.substr(p.args.rfind(' ') + 1);
    b = BitmapFileSize(ReadFile(dir_ / "out" / file));
    EXPECT_TRUE(b.isBitmap && b.width == p.width && b.height == p.height) << p.args;
  }
  r = Run("preview 2 1 p-sound.bmp");  // the sound's symbol
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(BitmapFileSize(ReadFile(dir_ / "out" / "p-sound.bmp")).isBitmap);
  r = Run("preview 2 1 p-sound.bmp");
  EXPECT_EQ(r.status, 1);
  EXPECT_HAS(r.out, "exists (use --force to replace it)");
  EXPECT_TRUE(Leftovers(dir_ / "out").empty());
}

// Runs a command line in the background with its output in a pipe.
struct Background {
  // Both stay -1 when the pipe cannot be made, and pid is -1 when the fork fails, so a caller must
  // check for pid > 0 before using the rest.
  pid_t pid = -1;
  int out = -1;

  explicit Background(const std::string& command) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      // Output and errors share one pipe, so the text arrives as a single stream. The original
      // descriptors are closed after the copies are made.
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      // Reached only if the shell cannot be started. _exit ends the child at once, without running
      // the exit handlers it inherited from the test program.
      _exit(127);
    }
    // The parent must give up its write end, or read() would never report the end of the output.
    close(fds[1]);
    out = fds[0];
  }
  // Reads until `text` appears (true) or the output ends (false).
  bool ReadUntil(const std::string& text, std::string& seen) {
    char buf[512];
    // Searches all the text gathered so far, so a match split over two reads is found, and one
    // already in `seen` returns without reading. A read error counts as the end.
    while (seen.find(text) == std::string::npos) {
      const ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  int Finish(std::string& seen) {
    // No NUL is expected in the output, so the search runs until the program closes its end.
    // Reading comes before waiting because a child that fills the pipe would otherwise block and
    // never exit.
    ReadUntil(std::string(1, '\0'), seen);  // to the end
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, which keeps it apart from one that handled the signal
    // and exited by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Ctrl-C in the middle of a download (a slow link: 2 MiB in 4 KiB pieces of
// 4 ms each) cancels it through the library: the old file under the target's
// name stays as it was and nothing else is left behind.
TEST_F(StillCommandTest, CtrlCCancelsADownloadAndWritesNothing) {
  // 2 MiB in 4 KiB pieces is 512 pieces, about 2 seconds at 4 ms each: time enough for the signal
  // to arrive midway. The other delays are set to 0 so that the time goes into the transfer.
  std::ofstream(cam_ / "camera.conf")
      << "pipe_ms = 4\nbusy_ms.select = 0\nbusy_ms.prepare = 0\nbusy_ms.release = 0\n"
         "busy_ms.stop = 0\nbusy_ms.measure = 0\n";
  // Its name sorts before PICT0100.JPG, so this is item 0 of the card.
  Write(cam_ / "card" / "MOVI0100.AVI", Pattern(2 << 20, 9));
  const std::vector<uint8_t> old(300, 7);
  Write(dir_ / "out" / "keep.avi", old);

  // Real time: the camera's pace is what makes the download take a while.
  Background run(Command("get --force 2 0 keep.avi", "", /*virtualTime=*/false));
  ASSERT_GT(run.pid, 0);
  std::string seen;
  // Waiting for this mark makes sure the download has begun; an earlier signal might hit the
  // program before it is ready to cancel.
  ASSERT_TRUE(run.ReadUntil("MOVI0100.AVI: ", seen)) << seen;  // the first progress mark
  kill(run.pid, SIGINT);
  const int status = run.Finish(seen);
  EXPECT_EQ(status, 1) << seen;
  EXPECT_HAS(seen, "cancelled");
  // Shows that the cancel came before the end, so the unchanged file is not the result of a
  // finished download.
  EXPECT_EQ(seen.find("100%"), std::string::npos) << seen;
  EXPECT_EQ(ReadFile(dir_ / "out" / "keep.avi"), old);
  EXPECT_TRUE(Leftovers(dir_ / "out").empty());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ / "out")) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"keep.avi"});
}

}  // namespace
