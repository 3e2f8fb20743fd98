// Emulated still cameras kept in folders: the listing, camera.conf, and the
// changes that the host's deletions and formats leave in the folder.
#include "emulator/still/still_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/byte_io.h"
#include "platform/kernel/virtual_clock.h"

namespace zkm37::emulator {
namespace {
namespace fs = std::filesystem;

// Each test starts from a folder that holds just an empty internal/, so the card is absent until a
// test creates card/.
class StillFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("zkm37-still-folder-" + std::to_string(getpid()));
    // Clears what an earlier run with the same process id may have left after a crash.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "internal");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes `size` bytes, which become the size field of the listed entry. The parent directory
  // must exist already, since ofstream creates none.
  void File(const fs::path& relative, size_t size) {
    std::ofstream(dir_ / relative, std::ios::binary) << std::string(size, 'x');
  }

  fs::path dir_;
};

// The name field is 11 bytes: 8 for the name and 3 for the extension, padded with spaces and
// without a dot or a closing zero, so the length is given.
std::string Name(const StillEntry& entry) {
  return std::string(reinterpret_cast<const char*>(entry.raw.data()), 11);
}

TEST_F(StillFolderTest, ListsFilesAsDirectoryEntries) {
  File("internal/pict0002.jpg", 10);
  File("internal/PICT0001.JPG", 2000);
  File("internal/PICT0001.JPG.deleted", 30);
  // The "-2" only keeps file names apart in the folder; the entry is still listed as OLD.AVI.
  File("internal/OLD.AVI.deleted-2", 40);
  File("internal/NOTES.TXT.noarchive", 50);
  File("internal/long_file_name.jpeg", 60);  // not an 8.3 name
  File("internal/.hidden", 70);
  fs::create_directories(dir_ / "internal" / "DCIM");
  const auto entries = ScanStorageFolder((dir_ / "internal").string());
  const struct {
    const char* name;  // as listed, the deleted mark shown as '?'
    uint8_t attributes;
    uint32_t size;
  } expected[] = {{"DCIM       ", 0x10, 0},  {"NOTES   TXT", 0x00, 50},
                  {"?LD     AVI", 0x20, 40}, {"PICT0001JPG", 0x20, 2000},
                  {"?ICT0001JPG", 0x20, 30}, {"PICT0002JPG", 0x20, 10}};
  // Eight items were created and six are listed: the long name and the hidden file are left out.
  // It must stop here on a mismatch, as the loop indexes `expected` by the entry count.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string name = Name(entries[i]);
    // Only this copy is changed, so the table can stay printable. OLD.AVI still sorts under O
    // although its first byte is now 0xE5.
    if (entries[i].raw[0] == kDeletedMark) name[0] = '?';
    EXPECT_EQ(name, expected[i].name) << i;
    EXPECT_EQ(entries[i].raw[11], expected[i].attributes) << i;
    // As in a FAT directory entry, the attributes are at byte 11 and the size at bytes 28 to 31,
    // low byte first.
    EXPECT_EQ(LoadLe32(&entries[i].raw[28]), expected[i].size) << i;
  }
}

TEST_F(StillFolderTest, CameraConfSettingsAndErrors) {
  StillCameraConfig config;
  std::string why;
  ASSERT_TRUE(
      ParseStillCameraConf("# a camera with a bad card\n"
                           "version = 0x0210\n"
                           "card = unformatted\n"
                           "internal.capacity = 1048576   # 1 MiB\n"
                           "card.select_result = 9\n"
                           "busy_ms.erase = 100\n"
                           "fail = prepare:2, pipe\n"
                           "stuck_busy = delete\n"
                           "cut_transfer = 5000\n"
                           "pipe_ms = 3\n"
                           "pipe_open = fail\n",
                           &config, &why))
      << why;
  EXPECT_EQ(config.firmwareVersion, 0x0210);
  // Storage 0 is the internal memory and storage 1 the card.
  EXPECT_EQ(config.storages[1].state, StorageState::kUnformatted);
  EXPECT_EQ(config.storages[0].capacity, 1048576u);
  // The forced answer is kept beside the state set two lines earlier; neither setting replaces the
  // other.
  EXPECT_EQ(config.storages[1].selectResult, 9);
  EXPECT_EQ(config.timings.eraseMs, 100u);
  EXPECT_EQ(config.faults.failures[size_t(StillCommand::kPrepare)], 2);
  // "pipe" has no count, which is stored as -1 for no limit, while "prepare:2" is stored as 2.
  EXPECT_EQ(config.faults.failures[size_t(StillCommand::kPipe)], -1);
  EXPECT_EQ(config.faults.stuckBusyAfter, StillCommand::kDelete);
  EXPECT_EQ(config.faults.cutTransferAfter, 5000u);
  EXPECT_EQ(config.pipeReadMs, 3u);
  EXPECT_TRUE(config.faults.pipeOpenFails);

  const struct {
    const char* text;
    const char* why;
  } bad[] = {
      {"version = 70000", "line 1: '70000' is not a number from 0 to 65535"},
      {"\n\ncard = maybe", "line 3: storage state must be present, absent, unformatted or error"},
      {"fail = selct", "line 1: unknown command 'selct'"},
      {"fail = select:0", "line 1: bad count in 'select:0'"},
      {"internal.colour = red", "line 1: unknown storage setting 'colour'"},
      {"busy_ms.nap = 5", "line 1: unknown busy time 'nap'"},
      {"speed = fast", "line 1: unknown key 'speed'"},
      {"just words", "line 1: expected 'key = value'"},
  };
  for (const auto& b : bad) {
    StillCameraConfig c;
    EXPECT_FALSE(ParseStillCameraConf(b.text, &c, &why)) << b.text;
    EXPECT_EQ(why, b.why);
  }
}

TEST_F(StillFolderTest, DeletionsAndFormatsStayInTheFolder) {
  File("internal/A.JPG", 100);
  File("internal/B.JPG", 100);
  File("internal/B.JPG.deleted", 100);  // an earlier B.JPG, deleted
  fs::create_directories(dir_ / "card");
  File("card/.unformatted", 0);

  StillCameraConfig config;
  std::string why;
  ASSERT_TRUE(LoadStillCameraFolder(dir_.string(), &config, &why)) << why;
  EXPECT_EQ(config.storages[1].state, StorageState::kUnformatted);
  // With no busy times each command is over at once, so the test never has to advance the virtual
  // clock.
  config.timings = {0, 0, 0, 0, 0, 0, 0};
  kernel::VirtualClock clock;
  EmulatedStillCamera camera(clock, config);
  uint8_t data[4] = {};
  // A vendor request to the device without a data stage. The index comes before the value here,
  // but after it in the setup packet.
  const auto out = [&](uint8_t request, uint16_t index, uint16_t value) {
    return camera.Control({0x40, request, value, index, 0}, data).status ==
           usb::UsbStatus::kSuccess;
  };
  ASSERT_TRUE(out(8, 0xFF, 0));
  ASSERT_TRUE(out(8, 0x1000, 0));
  ASSERT_TRUE(out(9, 0x1001, 1));  // B.JPG (entry 1; the deleted one is entry 2)
  // B.JPG.deleted is taken by the earlier file, so the camera must pick the next free suffix
  // rather than overwrite it.
  EXPECT_TRUE(fs::exists(dir_ / "internal/B.JPG.deleted-2"));
  EXPECT_FALSE(fs::exists(dir_ / "internal/B.JPG"));
  ASSERT_TRUE(out(8, 0xF0, 0));
  ASSERT_TRUE(out(8, 0xFF, 1));  // answers 253
  ASSERT_TRUE(out(9, 1, 0));     // formats the card
  EXPECT_FALSE(fs::exists(dir_ / "card/.unformatted"));

  // Loading again from disk shows that the changes are in the folder and not just in the memory of
  // `camera`.
  StillCameraConfig reloaded;
  ASSERT_TRUE(LoadStillCameraFolder(dir_.string(), &reloaded, &why)) << why;
  EXPECT_EQ(reloaded.storages[1].state, StorageState::kReady);
  // A.JPG, B.JPG.deleted and B.JPG.deleted-2: a deletion marks an entry but does not shorten the
  // list.
  ASSERT_EQ(reloaded.storages[0].entries.size(), 3u);
  int live = 0;
  for (const auto& e : reloaded.storages[0].entries) live += e.raw[0] != kDeletedMark;
  EXPECT_EQ(live, 1);

  fs::remove_all(dir_ / "card");
  // `reloaded` still says kReady for the card, so this also checks that loading replaces an old
  // state.
  ASSERT_TRUE(LoadStillCameraFolder(dir_.string(), &reloaded, &why));
  EXPECT_EQ(reloaded.storages[1].state, StorageState::kAbsent);
  std::ofstream(dir_ / "camera.conf") << "card = present\nbogus\n";
  EXPECT_FALSE(LoadStillCameraFolder(dir_.string(), &reloaded, &why));
  EXPECT_NE(why.find("camera.conf: line 2"), std::string::npos) << why;
  EXPECT_FALSE(LoadStillCameraFolder((dir_ / "nothing").string(), &reloaded, &why));
}

}  // namespace
}  // namespace zkm37::emulator
