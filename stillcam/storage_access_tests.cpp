// The storage access layer against an emulated camera, in virtual time.
#include "rawconv/raw_encoder.h"
#include "stillcam/storage_access.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "stillcam/raw_converter.h"
#include "stillcam/testing/emulated_camera_fixture.h"

namespace zkm37::stillcam {
namespace {

using emulator::FileEntry;
using emulator::StillCameraConfig;
using emulator::StillCommand;
using testing::Pattern;
using testing::RawEntry;

// Counts how often one command appears in a log. The tests clear the camera's log just before the
// step they measure, so that opening the context and loading the listings do not add to the
// number.
size_t Count(const std::vector<StillCommand>& log, StillCommand command) {
  return static_cast<size_t>(std::count(log.begin(), log.end(), command));
}

// Storage 0 of the camera: entries 0-8, items 0-5.
//   entry 0  PICT0001.JPG  5000 bytes      item 0 (small picture)
//   entry 1  PICT0002.JPG  deleted
//   entry 2  MOVI0001.AVI  70000 bytes     item 1
//   entry 3  NOTES.TXT     no archive bit
//   entry 4  EMPTY.JPG     length 0
//   entry 5  RAW00001.BAY  2000 bytes      item 2
//   entry 6  SND00001.WAV  3000 bytes      item 3
//   entry 7  PICT0003.JPG  102000 bytes    item 4 (102400 with its filler)
//   entry 8  DATA.BIN      100 bytes       item 5 (other file)
// Storage 1 (card): PICT0100.JPG, 600 bytes.
StillCameraConfig TypicalCamera() {
  StillCameraConfig config;
  auto& internal = config.storages[0].entries;
  internal.push_back(FileEntry("PICT0001.JPG", Pattern(5000, 1)));
  internal.push_back(FileEntry("PICT0002.JPG", Pattern(800, 2)));
  // 0xE5 in the first name byte marks a directory entry as deleted. The entry keeps its place in
  // the listing, so the entries behind it keep their numbers: the clip is entry 2 although it is
  // item 1.
  internal.back().raw[0] = 0xE5;
  internal.push_back(FileEntry("MOVI0001.AVI", Pattern(70000, 3)));
  // The second argument is the attribute byte, here without the archive bit 0x20. That keeps the
  // entry out of the items, but its 300 bytes still take one 512-byte block in the memory level.
  internal.push_back(RawEntry("NOTES.TXT", 0x00, 300));
  internal.push_back(RawEntry("EMPTY.JPG", 0x20, 0));
  internal.push_back(FileEntry("RAW00001.BAY", Pattern(2000, 5)));
  internal.push_back(FileEntry("SND00001.WAV", Pattern(3000, 6)));
  // 102000 bytes need 200 blocks of 512, which makes 102400 with the filler. TRVCTL_GetItemInfo
  // reports this picture as type 20 and the 5000-byte one as type 19.
  internal.push_back(FileEntry("PICT0003.JPG", Pattern(102000, 7)));
  internal.push_back(FileEntry("DATA.BIN", Pattern(100, 8)));
  config.storages[1].entries.push_back(FileEntry("PICT0100.JPG", Pattern(600, 9)));
  return config;
}

class StorageAccessTest : public testing::EmulatedCameraTest {
 protected:
  // Adds the camera to the fixture's driver, then opens it as camera number 0. A failed open is
  // reported with EXPECT because the ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  std::unique_ptr<StorageContext> Open(StillCameraConfig config = TypicalCamera()) {
    camera_ = &AddCamera(std::move(config));
    auto context = TRVCTL_NewInit(0);
    EXPECT_NE(context, nullptr);
    return context;
  }
  emulator::EmulatedStillCamera& camera() { return *camera_; }

  // Not owned; null until Open has run, so camera() must not be called before it.
  emulator::EmulatedStillCamera* camera_ = nullptr;
};

TEST_F(StorageAccessTest, LoadsBothListingsAndNumbersTheValidEntries) {
  auto context = Open();
  ASSERT_TRUE(TRVCTL_LoadDirectories(context.get()));
  const DirectoryRecord& internal = context->directories[0];
  EXPECT_EQ(internal.entryCount, 9);
  // Of the nine entries three drop out: the deleted one, the one without the archive bit and the
  // one of length 0. The six left are what the five type counts below add up to: 2 + 1 + 1 + 1 +
  // 1.
  EXPECT_EQ(internal.validCount, 6);
  EXPECT_EQ(internal.pictureCount, 2);
  EXPECT_EQ(internal.clipCount, 1);
  EXPECT_EQ(internal.rawPictureCount, 1);
  EXPECT_EQ(internal.soundCount, 1);
  EXPECT_EQ(internal.otherCount, 1);
  EXPECT_EQ(context->directories[1].validCount, 1);

  int32_t count = 0;
  EXPECT_EQ(TRVCTL_GetItemCount(context.get(), 0, &count), S_OK);
  EXPECT_EQ(count, 5);  // other files are not counted
  // Types 18, 19 and 20 all give the picture count of 2, so counting does not tell small pictures
  // from large ones.
  const struct {
    int16_t type;
    int32_t count;
  } byType[] = {{17, 1}, {18, 2}, {19, 2}, {20, 2}, {21, 1}, {22, 1}, {23, 1}, {0, 1}};
  for (const auto& t : byType) {
    EXPECT_EQ(TRVCTL_GetItemCountByType(context.get(), &count, 0, t.type), S_OK);
    EXPECT_EQ(count, t.count) << "type " << t.type;
  }

  // Skipped entries still count for entry numbers.
  const struct {
    int32_t item;
    int32_t entry;
    int16_t type;
    const char* name;
  } items[] = {{0, 0, 20, "PICT0001.JPG"}, {1, 2, 17, "MOVI0001.AVI"}, {2, 5, 21, "RAW00001.BAY"},
               {3, 6, 22, "SND00001.WAV"}, {4, 7, 20, "PICT0003.JPG"}, {5, 8, 23, "DATA.BIN"},
               {6, -1, 0, nullptr},        {-1, -1, 0, nullptr}};
  // Items 6 and -1 lie just outside the valid range 0-5 and give entry -1. Type and name are not
  // compared for them, since there is no entry they could describe.
  for (const auto& i : items) {
    int16_t type = 0;
    EXPECT_EQ(TRVCTL_FindEntry(context.get(), 0, i.item, &type), i.entry) << "item " << i.item;
    if (i.entry < 0) continue;
    EXPECT_EQ(type, i.type) << "item " << i.item;
    // A successful lookup also leaves the entry's name in the context. This is the plain 8.3 form;
    // the name from TRVCTL_GetItemInfo is formatted differently.
    EXPECT_STREQ(context->currentEntryName.data(), i.name);
  }
  // The file type pointer is optional. Storage 2 is out of range because a context holds just two
  // directory records, 0 and 1.
  EXPECT_EQ(TRVCTL_FindEntry(context.get(), 2, 0, nullptr), -1);
  EXPECT_EQ(TRVCTL_GetItemCount(context.get(), 2, &count), E_FAIL);
}

TEST_F(StorageAccessTest, ExtraListingBytesAreIgnored) {
  StillCameraConfig config;
  for (const char* name : {"A.JPG", "B.JPG", "C.JPG"}) {
    config.storages[0].entries.push_back(FileEntry(name, Pattern(10)));
  }
  // Three entries of 32 bytes are 96, plus 4 makes 100. The entry count is 100 / 32 = 3, so the
  // incomplete tail must not become a fourth entry.
  config.storages[0].extraListingBytes = 4;  // 100 bytes in all
  auto context = Open(config);
  ASSERT_TRUE(TRVCTL_LoadDirectories(context.get()));
  EXPECT_EQ(context->directories[0].entryCount, 3);
  EXPECT_EQ(context->directories[0].validCount, 3);
}

// A card that is absent or unformatted counts as a storage without items and the load goes on. A
// card in the error state fails the whole load, and the loaded flag stays 0.
TEST_F(StorageAccessTest, StorageStatesDuringTheLoad) {
  const struct {
    emulator::StorageState card;
    bool loads;
  } cases[] = {{emulator::StorageState::kAbsent, true},
               {emulator::StorageState::kUnformatted, true},
               {emulator::StorageState::kError, false}};
  for (const auto& c : cases) {
    // A separate driver per case makes camera number 0 the one with this card state. The order of
    // declaration matters: the context is destroyed first, then the environment, then the driver,
    // so the connection closes while its driver still exists.
    stilldrv::EmulatedStillDriver driver(clock_);
    StillCameraConfig config = TypicalCamera();
    config.storages[1].state = c.card;
    driver.AddCamera("c", config);
    ScopedStillEnvironment env(driver, clock_);
    auto context = TRVCTL_NewInit(0);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(TRVCTL_LoadDirectories(context.get()), c.loads);
    EXPECT_EQ(context->directoriesLoaded, c.loads ? 1 : 0);
    if (c.loads) {
      EXPECT_EQ(context->directories[0].validCount, 6);
      EXPECT_EQ(context->directories[1].validCount, 0);
      EXPECT_EQ(TRVCTL_FindEntry(context.get(), 1, 0, nullptr), -1);
    }
  }
}

TEST_F(StorageAccessTest, ListingLongerThanEntryNumbersCanReachIsNotRead) {
  StillCameraConfig config = TypicalCamera();
  config.storages[1].extraListingBytes = kMaxListingLength;  // one entry more than allowed
  auto context = Open(config);
  ASSERT_TRUE(TRVCTL_LoadDirectories(context.get()));
  EXPECT_EQ(context->directories[0].validCount, 6);
  EXPECT_EQ(context->directories[1].entryCount, 0);
  EXPECT_TRUE(context->directories[1].listing.empty());
  // A listing that was not read leaves the storage without items.
  int32_t count = -1;
  EXPECT_EQ(TRVCTL_GetItemCount(context.get(), 1, &count), S_OK);
  EXPECT_EQ(count, 0);
  count = -1;
  EXPECT_EQ(TRVCTL_GetItemCountByType(context.get(), &count, 1, kTypePicture), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(TRVCTL_GetItemCount(context.get(), 0, &count), S_OK);
  EXPECT_EQ(count, 5);  // the other file is no item
}

TEST_F(StorageAccessTest, SelectionIsTrackedAndPreparedOncePerSelection) {
  auto context = Open();
  // 99 is neither storage number, so a call that did not write the result byte would show. On
  // success the byte equals the selected storage: 0 here, 1 for the card in EraseAndFormat.
  uint8_t byte = 99;
  ASSERT_EQ(TRVCTL_SelectStorage(context.get(), 0, &byte), S_OK);
  EXPECT_EQ(byte, 0);
  camera().ClearCommandLog();
  byte = 99;
  EXPECT_EQ(TRVCTL_SelectStorage(context.get(), 0, &byte), S_OK);
  // The result byte is filled in even when the storage is already selected and the camera is not
  // asked.
  EXPECT_EQ(byte, 0);
  EXPECT_TRUE(camera().CommandLog().empty());  // the second selection sends nothing

  ASSERT_TRUE(TRVCTL_LoadDirectories(context.get()));
  camera().ClearCommandLog();
  // The load finishes on storage 1. The first lookup therefore has to release it, then select and
  // prepare storage 0; the other two find storage 0 ready and send none of these commands again.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(TRVCTL_GetItemInfo(context.get(), 0, i, nullptr, nullptr, nullptr), S_OK);
  }
  auto log = camera().CommandLog();
  EXPECT_EQ(Count(log, StillCommand::kRelease), 1u);  // storage 1, left selected by the load
  EXPECT_EQ(Count(log, StillCommand::kSelect), 1u);
  EXPECT_EQ(Count(log, StillCommand::kPrepare), 1u);

  // After a release the next command selects and prepares again.
  EXPECT_EQ(TRVCTL_ReleaseStorage(context.get(), 0), S_OK);
  EXPECT_EQ(context->selectedStorage, -1);
  camera().ClearCommandLog();
  EXPECT_EQ(TRVCTL_GetItemInfo(context.get(), 0, 0, nullptr, nullptr, nullptr), S_OK);
  log = camera().CommandLog();
  EXPECT_EQ(Count(log, StillCommand::kSelect), 1u);
  EXPECT_EQ(Count(log, StillCommand::kPrepare), 1u);
  EXPECT_EQ(TRVCTL_ReleaseStorage(context.get(), 1), S_OK);  // not selected: nothing to do
}

TEST_F(StorageAccessTest, FailedSelectionIsReleasedAndReported) {
  StillCameraConfig config = TypicalCamera();
  config.storages[1].state = emulator::StorageState::kUnformatted;
  auto context = Open(config);
  uint8_t byte = 0;
  EXPECT_EQ(TRVCTL_SelectStorage(context.get(), 1, &byte), E_FAIL);
  // The camera's result byte reaches the caller although the call fails, so the caller can see
  // what the camera answered.
  EXPECT_EQ(byte, 253);
  // After a refusal no storage counts as selected. The next command therefore starts with a new
  // selection instead of relying on one the camera did not accept.
  EXPECT_EQ(context->selectedStorage, -1);
  const auto log = camera().CommandLog();
  ASSERT_FALSE(log.empty());
  // Compares positions of first occurrences: the release is expected directly behind the select
  // result that refused the card.
  EXPECT_EQ(std::find(log.begin(), log.end(), StillCommand::kSelectResult) - log.begin() + 1,
            std::find(log.begin(), log.end(), StillCommand::kRelease) - log.begin());
}

// Lengths come back rounded up to whole 512-byte blocks: 70000 bytes need 137 blocks, so 70144.
// Names are for display: they end in a space, a short base name is padded to eight characters, and
// a raw picture is shown as .BMP, the format it is saved in. The test makes no load call of its
// own before asking.
TEST_F(StorageAccessTest, ItemInformation) {
  auto context = Open();
  const struct {
    int32_t storage;
    int32_t item;
    uint32_t length;
    int16_t type;
    const char* name;
  } cases[] = {
      {0, 0, 5120, 19, "PICT0001.JPG "},   {0, 1, 70144, 17, "MOVI0001.AVI "},
      {0, 2, 2048, 21, "RAW00001.BMP "},   {0, 3, 3072, 22, "SND00001.WAV "},
      {0, 4, 102400, 20, "PICT0003.JPG "}, {0, 5, 512, 23, "DATA    .BIN "},
      {1, 0, 1024, 19, "PICT0100.JPG "},
  };
  for (const auto& c : cases) {
    uint32_t length = 0;
    int16_t type = 0;
    EntryName name{};
    ASSERT_EQ(TRVCTL_GetItemInfo(context.get(), c.storage, c.item, &length, &type, &name), S_OK);
    EXPECT_EQ(length, c.length) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_STREQ(name.data(), c.name);
  }
  EXPECT_EQ(TRVCTL_GetItemInfo(context.get(), 0, 6, nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(TRVCTL_GetItemInfo(context.get(), 3, 0, nullptr, nullptr, nullptr), E_FAIL);
}

// Collects the percentages of one transfer, one per piece, so its size also tells how many pieces
// were reported.
struct ProgressLog {
  std::vector<int32_t> percents;
  StorageContext* cancelOn = nullptr;  // sets its cancel flag at the first call
};

// Has the signature of TransferProgress; the untyped argument must point to a ProgressLog. Setting
// the cancel flag from here makes the moment of cancelling exact, because the callback runs
// between two pieces.
void RecordProgress(void* argument, int32_t percent) {
  auto* log = static_cast<ProgressLog*>(argument);
  log->percents.push_back(percent);
  if (log->cancelOn) log->cancelOn->cancel.store(1);
}

TEST_F(StorageAccessTest, FullDownloadReadsWholeBlocksWithoutStop) {
  auto context = Open();
  uint32_t length = 0;
  ASSERT_EQ(TRVCTL_GetItemInfo(context.get(), 0, 1, &length, nullptr, nullptr), S_OK);
  camera().ClearCommandLog();
  // The buffer is sized by the rounded length from TRVCTL_GetItemInfo, not by the file's own. The
  // 0xAA fill shows that the 144 filler bytes behind byte 70000 are really written as zeros and
  // not just left alone.
  std::vector<uint8_t> buffer(length, 0xAA);
  ProgressLog progress;
  int16_t type = 0;
  EXPECT_EQ(
      TRVCTL_ReadItem(context.get(), 0, 1, buffer.data(), length, &type, RecordProgress, &progress),
      70000u);
  EXPECT_EQ(type, 17);
  const auto expected = Pattern(70000, 3);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
  EXPECT_TRUE(std::all_of(buffer.begin() + 70000, buffer.end(), [](uint8_t b) { return b == 0; }));
  const auto log = camera().CommandLog();
  // 70144 bytes make 17 full pieces of 4096, which is 69632, and a last one of 512: 18 pipe reads,
  // matching the 18 progress calls below.
  EXPECT_EQ(Count(log, StillCommand::kPipe), (70144u + 4095) / 4096);
  // When all announced blocks have been read, the camera has nothing left to send and no stop
  // command is due.
  EXPECT_EQ(Count(log, StillCommand::kStopImage), 0u);
  EXPECT_EQ(camera().ArmedBytes(), 0u);
  ASSERT_EQ(progress.percents.size(), 18u);
  EXPECT_TRUE(std::is_sorted(progress.percents.begin(), progress.percents.end()));
  // 4096 * 100 / 70144 is 5.8, and the percentage is cut to 5, not rounded.
  EXPECT_EQ(progress.percents.front(), 5);  // 4096 of 70144
  EXPECT_EQ(progress.percents.back(), 100);
}

// The buffer takes 65536 of the 70144 bytes, so 4608 are still waiting in the camera when the read
// ends. The stop command discards them; otherwise they would still be armed when the next command
// starts. The result is the file's announced 70000 and not the number of bytes put into the
// buffer.
TEST_F(StorageAccessTest, PartialReadEndsWithOneStop) {
  auto context = Open();
  ASSERT_TRUE(TRVCTL_LoadDirectories(context.get()));
  camera().ClearCommandLog();
  std::vector<uint8_t> buffer(65536);
  EXPECT_EQ(TRVCTL_ReadItem(context.get(), 0, 1, buffer.data(), 65536, nullptr, nullptr, nullptr),
            70000u);
  const auto expected = Pattern(70000, 3);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin()));
  EXPECT_EQ(Count(camera().CommandLog(), StillCommand::kStopImage), 1u);
  EXPECT_EQ(camera().ArmedBytes(), 0u);
}

TEST_F(StorageAccessTest, CancelStopsAfterTheCurrentPiece) {
  auto context = Open();
  ASSERT_TRUE(TRVCTL_LoadDirectories(context.get()));
  camera().ClearCommandLog();
  std::vector<uint8_t> buffer(70144);
  ProgressLog progress;
  // The callback raises the flag after the first piece. The transfer must then end with one pipe
  // read, one progress call and one stop, and the read must return 0 although 4096 bytes arrived.
  progress.cancelOn = context.get();
  EXPECT_EQ(TRVCTL_ReadItem(context.get(), 0, 1, buffer.data(), 70144, nullptr, RecordProgress,
                            &progress),
            0u);
  const auto log = camera().CommandLog();
  EXPECT_EQ(Count(log, StillCommand::kPipe), 1u);
  EXPECT_EQ(Count(log, StillCommand::kStopImage), 1u);
  EXPECT_EQ(progress.percents.size(), 1u);
  // A cancel left over from before is cleared when the next transfer starts.
  EXPECT_EQ(context->cancel.load(), 1);
  progress.cancelOn = nullptr;
  // The flag is still 1 from the cancelled read, yet this read runs to the end. A cancel set
  // before a transfer starts therefore has no effect on it.
  EXPECT_EQ(TRVCTL_ReadItem(context.get(), 0, 1, buffer.data(), 70144, nullptr, nullptr, nullptr),
            70000u);
}

// The number of pipe reads shows where each fault ends the transfer. With a cut after 5000 bytes
// the first piece of 4096 is complete and the second brings only 904, so two reads are made. A
// failing pipe read ends it at the first, and a refused file length means that no read is tried.
TEST_F(StorageAccessTest, CameraFaultsDuringReadsFailTheRead) {
  const struct {
    const char* what;
    std::function<void(emulator::StillFaults&)> fault;
    size_t pipeReads;
  } cases[] = {
      {"transfer cut short", [](auto& f) { f.cutTransferAfter = 5000; }, 2},
      {"pipe read fails", [](auto& f) { f.failures[size_t(StillCommand::kPipe)] = -1; }, 1},
      {"file length refused", [](auto& f) { f.failures[size_t(StillCommand::kStartImage)] = -1; },
       0},
  };
  for (const auto& c : cases) {
    stilldrv::EmulatedStillDriver driver(clock_);
    auto& cam = *driver.Camera(driver.AddCamera("c", TypicalCamera()));
    ScopedStillEnvironment env(driver, clock_);
    auto context = TRVCTL_NewInit(0);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(TRVCTL_LoadDirectories(context.get()));
    // The fault is set after the listings are loaded, so the item is still found and it is the
    // read that meets the fault.
    c.fault(cam.Faults());
    cam.ClearCommandLog();
    std::vector<uint8_t> buffer(70144);
    EXPECT_EQ(TRVCTL_ReadItem(context.get(), 0, 1, buffer.data(), 70144, nullptr, nullptr, nullptr),
              0u)
        << c.what;
    EXPECT_EQ(Count(cam.CommandLog(), StillCommand::kPipe), c.pipeReads) << c.what;
  }
}

// Deleting changes the camera but not the cached listing. Item numbers thus stay put while a
// caller deletes several items: item 2 is still entry 5 after item 1 has gone. The price is that
// counts still include the deleted item until a new context is made.
TEST_F(StorageAccessTest, DeleteLeavesIndexesAndCountsAlone) {
  auto context = Open();
  ASSERT_TRUE(TRVCTL_DeleteItem(context.get(), 0, 1));
  EXPECT_EQ(camera().Storage(0).entries[2].raw[0], 0xE5);  // the camera marked it deleted
  int32_t count = 0;
  EXPECT_EQ(TRVCTL_GetItemCount(context.get(), 0, &count), S_OK);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(TRVCTL_FindEntry(context.get(), 0, 2, nullptr), 5);
  EXPECT_EQ(context->directories[0].validCount, 6);

  camera().ClearCommandLog();
  // The index is checked against the valid entries before the camera is addressed, which is why
  // the log stays empty.
  EXPECT_FALSE(TRVCTL_DeleteItem(context.get(), 0, 6));  // beyond the valid entries
  EXPECT_FALSE(TRVCTL_DeleteItem(context.get(), 0, -1));
  EXPECT_TRUE(camera().CommandLog().empty());

  // A new context lists the camera as it is now.
  context.reset();
  context = TRVCTL_NewInit(0);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(TRVCTL_GetItemCount(context.get(), 0, &count), S_OK);
  EXPECT_EQ(count, 4);
  // With the clip gone, the raw picture moves up from item 2 to item 1. Its entry number is still
  // 5, because the deleted entry keeps its place.
  EXPECT_EQ(TRVCTL_FindEntry(context.get(), 0, 1, nullptr), 5);
}

TEST_F(StorageAccessTest, EraseAndFormat) {
  StillCameraConfig config = TypicalCamera();
  config.storages[1].state = emulator::StorageState::kUnformatted;
  auto context = Open(config);
  ASSERT_TRUE(TRVCTL_LoadDirectories(context.get()));
  EXPECT_EQ(TRVCTL_DeleteAll(context.get(), 0), S_OK);
  for (const auto& entry : camera().Storage(0).entries) {
    // Byte 11 is the attribute byte. Just the entries with the archive bit are checked, which
    // leaves NOTES.TXT out. EMPTY.JPG has the bit, so it must be marked as deleted too, although
    // it was never an item.
    if (entry.raw[11] == 0x20) {
      EXPECT_EQ(entry.raw[0], 0xE5);
    }
  }
  EXPECT_EQ(context->directories[0].validCount, 6);  // the cache is left alone

  // An unformatted card refuses its selection but can be formatted.
  EXPECT_TRUE(TRVCTL_FormatStorage(context.get(), 1));
  EXPECT_EQ(camera().Storage(1).state, emulator::StorageState::kReady);
  uint8_t byte = 0;
  EXPECT_EQ(TRVCTL_SelectStorage(context.get(), 1, &byte), S_OK);
  EXPECT_EQ(byte, 1);
  EXPECT_FALSE(TRVCTL_FormatStorage(context.get(), 2));
}

TEST_F(StorageAccessTest, FormatDoesNotEraseAStorageItCouldNotLetGo) {
  auto context = Open();
  // The result byte is optional; null is accepted.
  ASSERT_EQ(TRVCTL_SelectStorage(context.get(), 0, nullptr), S_OK);
  // Formatting storage 1 has to release storage 0 first. If the erase were sent after a failed
  // release, it would hit the storage that is still selected. The test therefore checks that no
  // erase goes out and that the first name in storage 0 still begins with 'P'.
  camera().Faults().failures[size_t(StillCommand::kRelease)] = -1;
  camera().ClearCommandLog();
  EXPECT_FALSE(TRVCTL_FormatStorage(context.get(), 1));
  EXPECT_EQ(Count(camera().CommandLog(), StillCommand::kErase), 0u);
  EXPECT_EQ(camera().Storage(0).entries[0].raw[0], 'P');
}

TEST_F(StorageAccessTest, MemoryFiguresAndVersion) {
  StillCameraConfig config = TypicalCamera();
  config.storages[1].capacity = 1 << 20;
  // The set figure is reported instead of the sum of the card's files, which would be 1024 for its
  // one picture of 600 bytes.
  config.storages[1].used = 4096;
  config.firmwareVersion = 0x0305;
  auto context = Open(config);
  EXPECT_EQ(TRVCTL_GetCapacity(context.get(), 0), 16u << 20);
  // Live files in whole blocks: 5120 + 70144 + 512 (no archive bit) + 2048 + 3072 + 102400 + 512
  EXPECT_EQ(TRVCTL_GetMemoryLevel(context.get(), 0), 183808u);
  EXPECT_EQ(TRVCTL_GetCapacity(context.get(), 1), 1u << 20);
  EXPECT_EQ(TRVCTL_GetMemoryLevel(context.get(), 1), 4096u);
  // 0 is also the answer for a storage number out of range, as it is for a failed command.
  EXPECT_EQ(TRVCTL_GetCapacity(context.get(), 2), 0u);
  uint16_t version = 0;
  EXPECT_TRUE(TRVCTL_GetFirmwareVersion(context.get(), &version));
  EXPECT_EQ(version, 0x0305);
  EXPECT_TRUE(TRVCTL_SendRequest10(context.get()));

  // The last figures came from storage 1, so asking for storage 0 needs a new selection, and that
  // now fails.
  camera().Faults().failures[size_t(StillCommand::kSelect)] = -1;
  EXPECT_EQ(TRVCTL_GetCapacity(context.get(), 0), 0u);  // selection fails
}

TEST_F(StorageAccessTest, SuspendReleasesAndResumeReopens) {
  auto context = Open();
  ASSERT_TRUE(TRVCTL_LoadDirectories(context.get()));
  // One open bulk connection holds two driver files. The zero after suspending shows that both are
  // closed.
  EXPECT_EQ(driver_.OpenFiles(), 2);
  EXPECT_EQ(TRVCTL_Suspend(context.get()), S_OK);
  EXPECT_EQ(context->selectedStorage, -1);
  EXPECT_EQ(context->bulk, nullptr);
  EXPECT_EQ(driver_.OpenFiles(), 0);
  EXPECT_EQ(camera().CommandLog().back(), StillCommand::kStatus);  // the release's poll
  EXPECT_EQ(TRVCTL_Resume(context.get()), S_OK);
  EXPECT_EQ(context->directories[0].validCount, 6);  // the cache survives
  // Suspending dropped the selection, so this call has to select and prepare on the new
  // connection. The item itself comes from the listing kept in the context.
  EXPECT_EQ(TRVCTL_GetItemInfo(context.get(), 0, 0, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(TRVCTL_Reset(std::move(context)), 0);
  EXPECT_EQ(driver_.OpenFiles(), 0);
  EXPECT_EQ(TRVCTL_Reset(nullptr), 1);
  EXPECT_EQ(TRVCTL_NewInit(1), nullptr);  // no such camera
}

// The converter stand-in records its call.
struct ConverterCall {
  int calls = 0;
  int32_t mode = 0;
  uint32_t selector = 0;
  // Starts as something other than null, so the later check for null can pass only if the
  // converter was called with it.
  const char* inputPath = "unset";
  // Just the pointer is kept, so a test can check that the caller's bytes are handed over without
  // a copy.
  const uint8_t* buffer = nullptr;
  int32_t length = 0;
  std::string output;
  int32_t result = 1;
};
// A global because the converter's signature has no argument through which a test object could be
// passed. SetUp resets it for each test.
ConverterCall g_call;

int32_t StandInConverter(int32_t mode, uint32_t selector, const char* inputPath,
                         const uint8_t* buffer, int32_t length, const char* outputPath) {
  ++g_call.calls;
  g_call.mode = mode;
  g_call.selector = selector;
  g_call.inputPath = inputPath;
  g_call.buffer = buffer;
  g_call.length = length;
  // Copied into a string because the path pointer need not be valid after the call.
  g_call.output = outputPath;
  return g_call.result;
}

class SaveItemDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run side by side out of each other's
    // folder, which TearDown removes completely.
    dir_ = std::filesystem::temp_directory_path() / ("zkm37-save-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    previous_ = SetRawConverter(StandInConverter);
    g_call = {};
  }
  void TearDown() override {
    SetRawConverter(previous_);
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const char* name) { return (dir_ / name).string(); }

  // Built directly and without a bulk connection: saving works on bytes already downloaded and
  // needs no camera.
  StorageContext context_;
  std::filesystem::path dir_;
  RawConverter previous_ = nullptr;
};

TEST_F(SaveItemDataTest, RawPicturesGoThroughTheConverter) {
  const auto bytes = Pattern(1024);
  const std::string out = Path("RAW00001.BMP");
  EXPECT_EQ(TRVCTL_SaveItemData(&context_, kTypeRawPicture, 1024, bytes.data(), out.c_str()), S_OK);
  EXPECT_EQ(g_call.calls, 1);
  EXPECT_EQ(g_call.mode, 6);
  EXPECT_EQ(g_call.selector, 3u);
  // The picture is passed in memory, so there is no input path; the buffer and its length are used
  // instead.
  EXPECT_EQ(g_call.inputPath, nullptr);
  EXPECT_EQ(g_call.buffer, bytes.data());
  EXPECT_EQ(g_call.length, 1024);
  EXPECT_EQ(g_call.output, out);

  // Both a converter that reports 0 and no installed converter at all must come back as E_FAIL.
  g_call.result = 0;
  EXPECT_EQ(TRVCTL_SaveItemData(&context_, kTypeRawPicture, 1024, bytes.data(), out.c_str()),
            E_FAIL);
  SetRawConverter(nullptr);
  EXPECT_EQ(TRVCTL_SaveItemData(&context_, kTypeRawPicture, 1024, bytes.data(), out.c_str()),
            E_FAIL);
}

TEST_F(SaveItemDataTest, ARawPictureBecomesTheLibrarysBitmapThroughTheRealConverter) {
  SetRawConverter(previous_);  // the converter the library ships with
  // All 1024 x 768 samples have the same value, so whatever the converter interpolates, the
  // colours of a pixel should come out equal.
  const std::vector<uint16_t> grey(1024 * 768, 300);
  const auto raw = rawconv::MakeLongRawImage({}, grey, /*eightBit=*/false);
  const std::string out = Path("RAW00001.BMP");
  ASSERT_EQ(TRVCTL_SaveItemData(&context_, kTypeRawPicture, static_cast<uint32_t>(raw.size()),
                                raw.data(), out.c_str()),
            S_OK);
  std::ifstream in(out, std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function and not a vector.
  const std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  // 1280 x 960 pixels of 3 bytes are 3686400, plus 54 bytes of bitmap headers. The first pixel
  // therefore starts at byte 54, and bytes 54 to 56 are its three colours.
  ASSERT_EQ(bmp.size(), 3686454u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  // A grey mosaic stays grey.
  EXPECT_EQ(bmp[54], bmp[55]);
  EXPECT_EQ(bmp[55], bmp[56]);

  // A picture that is not a raw image is refused and leaves no file.
  const std::string bad = Path("BAD.BMP");
  const auto junk = Pattern(1024);
  EXPECT_EQ(TRVCTL_SaveItemData(&context_, kTypeRawPicture, 1024, junk.data(), bad.c_str()),
            E_FAIL);
  EXPECT_FALSE(std::filesystem::exists(bad));
}

TEST_F(SaveItemDataTest, OtherTypesAreWrittenByteForByte) {
  const auto bytes = Pattern(5120);  // filler included
  // Type 21 is missing because it goes through the converter; the call count of 0 at the end
  // confirms that none of these types does.
  for (int16_t type : {0, 17, 18, 19, 20, 22, 23}) {
    // The same file is used for each type, so a save must replace the old content. If it appended,
    // the second file would already be too long.
    const std::string out = Path("ITEM");
    ASSERT_EQ(TRVCTL_SaveItemData(&context_, type, 5120, bytes.data(), out.c_str()), S_OK);
    std::ifstream in(out, std::ios::binary);
    const std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    EXPECT_EQ(written, bytes) << "type " << type;
  }
  EXPECT_EQ(g_call.calls, 0);
}

TEST_F(SaveItemDataTest, Refusals) {
  const auto bytes = Pattern(512);
  const std::string out = Path("X");
  EXPECT_EQ(TRVCTL_SaveItemData(nullptr, 20, 512, bytes.data(), out.c_str()), E_FAIL);
  EXPECT_EQ(TRVCTL_SaveItemData(&context_, 20, 512, nullptr, out.c_str()), E_FAIL);
  EXPECT_EQ(TRVCTL_SaveItemData(&context_, 20, 0, bytes.data(), out.c_str()), E_FAIL);
  EXPECT_EQ(TRVCTL_SaveItemData(&context_, 20, 512, bytes.data(), nullptr), E_FAIL);
  EXPECT_EQ(TRVCTL_SaveItemData(&context_, 20, 512, bytes.data(), ""), E_FAIL);
  // 16 and 24 are the direct neighbours of the accepted range 17-23 and pin down both of its ends.
  EXPECT_EQ(TRVCTL_SaveItemData(&context_, 16, 512, bytes.data(), out.c_str()), E_FAIL);
  EXPECT_EQ(TRVCTL_SaveItemData(&context_, 24, 512, bytes.data(), out.c_str()), E_FAIL);
  // The refused calls must not leave even an empty file behind, so the checks have to come before
  // the output is opened.
  EXPECT_FALSE(std::filesystem::exists(out));
  // Saving does not create folders; a path into one that does not exist fails.
  const std::string nowhere = Path("missing/folder/X.JPG");
  EXPECT_EQ(TRVCTL_SaveItemData(&context_, 20, 512, bytes.data(), nowhere.c_str()), E_FAIL);
}

}  // namespace
}  // namespace zkm37::stillcam
