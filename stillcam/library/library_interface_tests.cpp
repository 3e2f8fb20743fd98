// The exported interface against emulated still cameras, in virtual time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "platform/kernel/sync.h"
#include "rawconv/raw_encoder.h"
#include "stillcam/still_trace.h"
#include "stillcam/testing/emulated_camera_fixture.h"
#include "zkm37api.h"

namespace zkm37::stillcam {
namespace {

namespace fs = std::filesystem;
using emulator::FileEntry;
using emulator::StillCameraConfig;
using emulator::StillCommand;
using emulator::StorageState;
using testing::Pattern;

// Drives the exported DCX_ functions against emulated cameras and checks result codes, saved
// files, trace lines and the commands that reached the camera. A test describes its storages in a
// StillCameraConfig, adds the camera, opens it through the fixture and then calls the interface as
// an application would. Most tests start from the two storages built here and rely on their order:
// internal items 0 to 3 are a picture, a clip, a sound and another file, and the card holds two
// pictures. Sizes and pattern seeds all differ, so a mixed-up item shows in the bytes. Time is
// virtual and moves through clock_.
StillCameraConfig TwoStorages() {
  StillCameraConfig config;
  auto& internal = config.storages[0].entries;
  internal.push_back(FileEntry("PICT0001.JPG", Pattern(5000, 1)));
  internal.push_back(FileEntry("MOVI0001.AVI", Pattern(70000, 2)));
  internal.push_back(FileEntry("SND00001.WAV", Pattern(3000, 3)));
  internal.push_back(FileEntry("DATA.BIN", Pattern(100, 4)));
  config.storages[1].entries.push_back(FileEntry("PICT0100.JPG", Pattern(600, 5)));
  config.storages[1].entries.push_back(FileEntry("PICT0101.JPG", Pattern(700, 6)));
  return config;
}

// Gives each test an empty folder of its own and keeps a list of the cameras opened through Open,
// so that TearDown can close those a test leaves open.
class LibraryTest : public testing::EmulatedCameraTest {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the XXXXXX in place.
    char tmpl[] = "/tmp/zkm37-api-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The result is dropped on purpose: clean-up goes on whatever state a test left behind.
    for (DCX_CAMERA c : open_) (void)DCX_CameraClose(c);
    fs::remove_all(dir_);
  }
  // A failed open marks the test as failed and returns null, and then nothing is recorded for
  // TearDown.
  DCX_CAMERA Open(int32_t number = 0) {
    DCX_CAMERA camera = nullptr;
    EXPECT_EQ(DCX_CameraOpen(&camera, number), DCX_S_OK);
    if (camera) open_.push_back(camera);
    return camera;
  }
  void Close(DCX_CAMERA camera) {
    EXPECT_EQ(DCX_CameraClose(camera), DCX_S_OK);
    // Taken off the list, or TearDown would close the handle a second time.
    std::erase(open_, camera);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  std::string dir_;
  std::vector<DCX_CAMERA> open_;
};

TEST_F(LibraryTest, NamesCountsAndOpenRules) {
  char* name = nullptr;
  // No camera has been added yet, so even number 0 is out of range.
  EXPECT_EQ(DCX_LibraryGetCameraInfo(0, &name, nullptr, 32, 32), DCX_E_INVALID_HANDLE);

  AddCamera(TwoStorages());
  int32_t count = -1;
  ASSERT_EQ(DCX_LibraryGetCameraCount(&count), DCX_S_OK);
  EXPECT_EQ(count, 1);
  void* icon = nullptr;
  // Width and height differ, so that swapping them would show in the header.
  ASSERT_EQ(DCX_LibraryGetCameraInfo(0, &name, &icon, 32, 24), DCX_S_OK);
  EXPECT_STREQ(name, "Halvex (r) PC Camera RQ450");
  free(name);
  ASSERT_NE(icon, nullptr);
  const auto* header = static_cast<const uint8_t*>(icon);
  // Offsets in the bitmap information header: 4 is the width, 8 the height and 14 the bits per
  // pixel.
  EXPECT_EQ(LoadLe32(header + 4), 32u);
  EXPECT_EQ(LoadLe32(header + 8), 24u);
  EXPECT_EQ(LoadLe16(header + 14), 32u);
  free(icon);

  // A second camera changes the first one's name too: both now carry a number.
  AddCamera(TwoStorages());
  for (int32_t n = 0; n < 2; ++n) {
    // With a null icon pointer the size of 0 x 0 does not matter.
    ASSERT_EQ(DCX_LibraryGetCameraInfo(n, &name, nullptr, 0, 0), DCX_S_OK);
    EXPECT_EQ(std::string(name), "Halvex (r) PC Camera RQ450 #" + std::to_string(n + 1));
    free(name);
  }

  DCX_CAMERA camera = nullptr;
  // Two cameras are attached, so 2 is the first number past the end.
  EXPECT_EQ(DCX_CameraOpen(&camera, 2), DCX_E_INVALID_HANDLE);
  EXPECT_EQ(DCX_CameraOpen(&camera, -1), DCX_E_INVALID_HANDLE);
  DCX_CAMERA first = Open(0);
  DCX_CAMERA second = Open(1);  // a different camera may be open at once
  EXPECT_NE(first, second);
  EXPECT_EQ(DCX_CameraOpen(&camera, 0), DCX_E_DEVICE);  // the same camera twice

  // Caller mistakes the interface can see.
  EXPECT_EQ(DCX_CameraOpen(nullptr, 0), DCX_E_POINTER);
  EXPECT_EQ(DCX_LibraryGetCameraCount(nullptr), DCX_E_POINTER);
  EXPECT_EQ(DCX_CameraGetTotalItemCount(first, 1, nullptr), DCX_E_POINTER);
  // The item is null as well, but the file name is checked before the camera sees the item.
  EXPECT_EQ(DCX_ItemSaveToDisk(first, nullptr, nullptr, 0, nullptr, 0), DCX_E_POINTER);

  // A closed handle is invalid for every later call.
  Close(first);
  EXPECT_EQ(DCX_CameraGetTotalItemCount(first, 1, &count), DCX_E_INVALID_HANDLE);
  EXPECT_EQ(DCX_CameraClose(first), DCX_E_INVALID_HANDLE);
  // The camera is looked up first, so this result speaks of the closed camera and not of the null
  // item.
  EXPECT_EQ(DCX_ItemClose(first, nullptr), DCX_E_INVALID_HANDLE);
}

TEST_F(LibraryTest, CountsMemoryAndDeletedItems) {
  StillCameraConfig config = TwoStorages();
  // The two ends of the free-memory scale: the internal memory is full (0 percent) and the card is
  // empty (100 percent).
  config.storages[0].capacity = 1024 * 1024;
  config.storages[0].used = 1024 * 1024;
  config.storages[1].used = 0;
  AddCamera(std::move(config));
  DCX_CAMERA camera = Open();

  int32_t count = 0;
  ASSERT_EQ(DCX_CameraGetTotalItemCount(camera, 1, &count), DCX_S_OK);
  EXPECT_EQ(count, 3);  // other files are not counted
  ASSERT_EQ(DCX_CameraGetItemCountByType(camera, 1, DCX_COUNT_SOUNDS, &count), DCX_S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(DCX_CameraGetTotalItemCount(camera, 3, &count), DCX_E_NOT_SUPPORTED);
  // An unknown kind gives DCX_E_INVALID_HANDLE, unlike the unknown storage selector above.
  EXPECT_EQ(DCX_CameraGetItemCountByType(camera, 1, 7, &count), DCX_E_INVALID_HANDLE);

  int32_t percent = -1, capacity = 0;
  ASSERT_EQ(DCX_CameraGetMemoryInfo(camera, 1, &percent, &capacity), DCX_S_OK);
  EXPECT_EQ(percent, 0);  // level equal to the capacity
  EXPECT_EQ(capacity, 1024 * 1024);
  ASSERT_EQ(DCX_CameraGetMemoryInfo(camera, 2, &percent, &capacity), DCX_S_OK);
  EXPECT_EQ(percent, 100);  // nothing used

  // Delete the sound (item 2) of the internal memory: its storage counts one
  // item less, by kind too; the card's count does not change.
  DCX_ITEM sound = nullptr;
  ASSERT_EQ(DCX_ItemOpen(camera, 1, 2, &sound), DCX_S_OK);
  ASSERT_EQ(DCX_ItemDelete(camera, sound), DCX_S_OK);
  DCX_ITEM_ATTRIBUTES attributes{};
  // The handle has not been closed and is still recognised, but it now answers that the item is
  // gone.
  EXPECT_EQ(DCX_ItemGetAttributes(camera, sound, &attributes), DCX_E_ITEM_DELETED);
  DCX_ITEM again = nullptr;
  // Index 2 is not given to another item; opening it again reports the deletion.
  EXPECT_EQ(DCX_ItemOpen(camera, 1, 2, &again), DCX_E_ITEM_DELETED);
  ASSERT_EQ(DCX_CameraGetTotalItemCount(camera, 1, &count), DCX_S_OK);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(DCX_CameraGetItemCountByType(camera, 1, DCX_COUNT_SOUNDS, &count), DCX_S_OK);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(DCX_CameraGetTotalItemCount(camera, 2, &count), DCX_S_OK);
  EXPECT_EQ(count, 2);
  int32_t maxIndex = 0;
  ASSERT_EQ(DCX_CameraGetItemMaxIndex(camera, 1, &maxIndex), DCX_S_OK);
  // Deleted items keep their index, and the other file (item 3) has one too.
  EXPECT_EQ(maxIndex, 4);
  DCX_ITEM other = nullptr;
  ASSERT_EQ(DCX_ItemOpen(camera, 1, 3, &other), DCX_S_OK);
  ASSERT_EQ(DCX_ItemGetAttributes(camera, other, &attributes), DCX_S_OK);
  EXPECT_EQ(attributes.kind, DCX_KIND_OTHER);
  // The name is padded to a fixed shape: four letters and four spaces, the dot, three letters and
  // a trailing space, 13 characters in the 16-byte field.
  EXPECT_STREQ(attributes.name, "DATA    .BIN ");
  EXPECT_EQ(DCX_ItemClose(camera, other), DCX_S_OK);
}

TEST_F(LibraryTest, AttributesAndTheSameItemOpenedTwice) {
  AddCamera(TwoStorages());
  DCX_CAMERA camera = Open();
  DCX_ITEM clip = nullptr, clip2 = nullptr;
  ASSERT_EQ(DCX_ItemOpen(camera, 1, 1, &clip), DCX_S_OK);
  ASSERT_EQ(DCX_ItemOpen(camera, 1, 1, &clip2), DCX_S_OK);
  EXPECT_EQ(clip, clip2);
  uint8_t record[40];
  // Filled with a known byte so that fields the library leaves alone can be told from fields it
  // sets to zero.
  std::memset(record, 0xAB, sizeof record);
  ASSERT_EQ(DCX_ItemGetAttributes(camera, clip, reinterpret_cast<DCX_ITEM_ATTRIBUTES*>(record)),
            DCX_S_OK);
  EXPECT_EQ(LoadLe32(record), 0xABABABABu);  // not written
  EXPECT_EQ(LoadLe32(record + 4), 4u);       // clip
  // Both flags: may delete (1) and may preview (2).
  EXPECT_EQ(LoadLe32(record + 8), 3u);
  // 70000 bytes need 137 blocks of 512, as 136 blocks hold only 69632; 137 x 512 = 70144.
  EXPECT_EQ(LoadLe32(record + 12), 70144u);  // raised to 512
  EXPECT_EQ(LoadLe32(record + 16), 352u);
  EXPECT_EQ(LoadLe32(record + 20), 288u);
  EXPECT_STREQ(reinterpret_cast<const char*>(record + 24), "MOVI0001.AVI ");

  DCX_ITEM other = nullptr;
  ASSERT_EQ(DCX_ItemOpen(camera, 1, 3, &other), DCX_S_OK);
  DCX_ITEM_ATTRIBUTES a{};
  ASSERT_EQ(DCX_ItemGetAttributes(camera, other, &a), DCX_S_OK);
  EXPECT_EQ(a.kind, DCX_KIND_OTHER);
  EXPECT_EQ(a.flags, 0u);
  // Matches the flags of 0 above: without DCX_ITEM_MAY_DELETE the delete is refused.
  EXPECT_EQ(DCX_ItemDelete(camera, other), DCX_E_NOT_SUPPORTED);

  // Two opens need two closes.
  EXPECT_EQ(DCX_ItemClose(camera, clip), DCX_S_OK);
  EXPECT_EQ(DCX_ItemGetAttributes(camera, clip, &a), DCX_S_OK);
  EXPECT_EQ(DCX_ItemClose(camera, clip), DCX_S_OK);
  // The second close released the last open, so the handle is now unknown to the camera.
  EXPECT_EQ(DCX_ItemGetAttributes(camera, clip, &a), DCX_E_INVALID_HANDLE);
  EXPECT_EQ(DCX_ItemClose(camera, clip), DCX_E_INVALID_HANDLE);
}

TEST_F(LibraryTest, SavesAsStoredWithGrowingProgress) {
  AddCamera(TwoStorages());
  DCX_CAMERA camera = Open();
  DCX_ITEM picture = nullptr;
  ASSERT_EQ(DCX_ItemOpen(camera, 2, 1, &picture), DCX_S_OK);
  std::vector<int32_t> seen;
  // Captures nothing, so that it converts to the plain function pointer of the interface; the
  // vector travels through the argument instead.
  auto record = [](intptr_t argument, int32_t percent) {
    reinterpret_cast<std::vector<int32_t>*>(argument)->push_back(percent);
  };
  // Conversion 1 of a JPEG is its own kind: saved as stored.
  ASSERT_EQ(DCX_ItemSaveToDisk(camera, picture, Path("p.jpg").c_str(), DCX_CONVERT_JPEG, record,
                               reinterpret_cast<intptr_t>(&seen)),
            DCX_S_OK);
  std::ifstream in(Path("p.jpg"), std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(bytes, Pattern(700, 6));
  ASSERT_FALSE(seen.empty());
  // Sorted and without equal neighbours together mean that the percentage grew at each call.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(seen.back(), 100);
  // No temporary file is left beside the finished one.
  EXPECT_FALSE(fs::exists(Path("p.jpg.tmp")));
  // A conversion that does not apply to the kind is refused before any download.
  DCX_ITEM sound = nullptr;
  ASSERT_EQ(DCX_ItemOpen(camera, 1, 2, &sound), DCX_S_OK);
  // Forgets the commands of the earlier save, so that the count of zero below speaks for the
  // refused save alone.
  Camera().ClearCommandLog();
  EXPECT_EQ(
      DCX_ItemSaveToDisk(camera, sound, Path("s.bmp").c_str(), DCX_CONVERT_BITMAP, nullptr, 0),
      DCX_E_NOT_SUPPORTED);
  EXPECT_EQ(Camera().CommandCount(StillCommand::kPipe), 0u);
  EXPECT_EQ(DCX_ItemClose(camera, sound), DCX_S_OK);

  // Item after item, large then small then large: a download buffer handed
  // on from a closed item never lends its old bytes to the next file.
  const auto Save = [&](int32_t selector, int32_t index, const char* name) {
    // Opens, saves and closes one item and returns the bytes of the file. Closing before the next
    // open is what gives the next item a chance to take over the buffer.
    DCX_ITEM item = nullptr;
    EXPECT_EQ(DCX_ItemOpen(camera, selector, index, &item), DCX_S_OK);
    EXPECT_EQ(DCX_ItemSaveToDisk(camera, item, Path(name).c_str(), 0, nullptr, 0), DCX_S_OK);
    EXPECT_EQ(DCX_ItemClose(camera, item), DCX_S_OK);
    std::ifstream file(Path(name), std::ios::binary);
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(file), {}};
  };
  EXPECT_EQ(DCX_ItemClose(camera, picture), DCX_S_OK);
  EXPECT_EQ(Save(1, 1, "clip.avi"), Pattern(70000, 2));
  // The small picture follows the 70000-byte clip, so bytes left over from the clip would show
  // here. The comparison also proves the exact length: 600 bytes, not the 1024 that rounding up to
  // 512 would give.
  EXPECT_EQ(Save(2, 0, "small.jpg"), Pattern(600, 5));
  EXPECT_EQ(Save(1, 0, "picture.jpg"), Pattern(5000, 1));
}

TEST_F(LibraryTest, ACutTransferFailsTheCameraAndWritesNothing) {
  StillCameraConfig config = TwoStorages();
  // Lies below the 5000 bytes of the picture, so the transfer breaks before the item is complete.
  config.faults.cutTransferAfter = 2048;
  AddCamera(std::move(config));
  DCX_CAMERA camera = Open();
  DCX_ITEM picture = nullptr;
  ASSERT_EQ(DCX_ItemOpen(camera, 1, 0, &picture), DCX_S_OK);
  EXPECT_EQ(DCX_ItemSaveToDisk(camera, picture, Path("cut.jpg").c_str(), 0, nullptr, 0),
            DCX_E_DEVICE);
  // The folder itself is checked, so a temporary file left behind would fail the test too.
  EXPECT_TRUE(fs::is_empty(dir_));
  // Sticky: the next strict call fails without a command to the camera.
  Camera().ClearCommandLog();
  int32_t version = 0;
  EXPECT_EQ(DCX_CameraGetVersion(camera, 0, &version), DCX_E_DEVICE);
  // An empty log shows that the library refused the call itself, without asking the camera.
  EXPECT_TRUE(Camera().CommandLog().empty());
  // Lenient calls still work, and so does closing.
  DCX_ITEM_ATTRIBUTES a{};
  // Attributes are served although the camera has failed, because this call is not strict.
  EXPECT_EQ(DCX_ItemGetAttributes(camera, picture, &a), DCX_S_OK);
  EXPECT_EQ(DCX_ItemClose(camera, picture), DCX_S_OK);
}

// What the camera lists wrongly costs the storage or the entry, never the
// camera: an unreadable listing is a storage without items, an entry whose
// length cannot be believed an item without data.
TEST_F(LibraryTest, AnUnreadableListingOrABadEntryIsNoCameraFailure) {
  StillCameraConfig config = TwoStorages();
  config.storages[0].entries.insert(config.storages[0].entries.begin(),
                                    testing::RawEntry("PICT0009.JPG", 0x20, 0xFFFFFF00u));
  config.storages[1].extraListingBytes = 3000000;  // longer than a storage can hold
  AddCamera(std::move(config));
  DCX_CAMERA camera = Open();
  int32_t count = -1;
  ASSERT_EQ(DCX_CameraGetTotalItemCount(camera, 2, &count), DCX_S_OK);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(DCX_CameraGetTotalItemCount(camera, 1, &count), DCX_S_OK);
  EXPECT_EQ(count, 4);
  DCX_ITEM item = nullptr;
  EXPECT_EQ(DCX_ItemOpen(camera, 1, 0, &item), DCX_E_NO_DATA);
  EXPECT_EQ(item, nullptr);
  ASSERT_EQ(DCX_ItemOpen(camera, 1, 1, &item), DCX_S_OK);
  EXPECT_EQ(DCX_ItemSaveToDisk(camera, item, Path("p.jpg").c_str(), 0, nullptr, 0), DCX_S_OK);
  std::ifstream in(Path("p.jpg"), std::ios::binary);
  EXPECT_EQ((std::vector<uint8_t>{std::istreambuf_iterator<char>(in), {}}), Pattern(5000, 1));
}

TEST_F(LibraryTest, TheMemoryCardsStates) {
  StillCameraConfig config = TwoStorages();
  config.storages[1].state = StorageState::kUnformatted;
  AddCamera(std::move(config));
  DCX_CAMERA camera = Open();
  int32_t count = 0;
  EXPECT_EQ(DCX_CameraGetTotalItemCount(camera, 2, &count), DCX_E_STORAGE_UNFORMATTED);
  // Formatting has to work on a card whose item count was just refused, as it is the way out of
  // that state.
  ASSERT_EQ(DCX_CameraFormatMemory(camera, 2), DCX_S_OK);
  ASSERT_EQ(DCX_CameraGetTotalItemCount(camera, 2, &count), DCX_S_OK);
  EXPECT_EQ(count, 0);

  AddCamera([] {
    StillCameraConfig c = TwoStorages();
    c.storages[1].state = StorageState::kAbsent;
    return c;
  }());
  // The first camera is still attached and open, so the one without a card is number 1.
  DCX_CAMERA noCard = Open(1);
  EXPECT_EQ(DCX_CameraGetTotalItemCount(noCard, 2, &count), DCX_E_STORAGE_ABSENT);
  // A missing card is a state and not a device failure; if it were sticky, this strict call would
  // return DCX_E_DEVICE.
  EXPECT_EQ(DCX_CameraGetTotalItemCount(noCard, 1, &count), DCX_S_OK);  // not sticky
}

TEST_F(LibraryTest, AnIdleCameraLetsGoOfItsStorage) {
  AddCamera(TwoStorages());
  DCX_CAMERA camera = Open();
  int32_t count = 0;
  // Makes the camera select and prepare the card, so that there is something to let go of.
  ASSERT_EQ(DCX_CameraGetTotalItemCount(camera, 2, &count), DCX_S_OK);
  Camera().ClearCommandLog();
  // Two steps enclose the idle limit: nothing is released after 4000, and exactly one release has
  // been sent by 6000.
  clock_.Advance(4000);
  EXPECT_EQ(Camera().CommandCount(StillCommand::kRelease), 0u);
  clock_.Advance(2000);
  EXPECT_EQ(Camera().CommandCount(StillCommand::kRelease), 1u);
  // The next call selects and prepares again, and asks the card's state again.
  Camera().ClearCommandLog();
  DCX_ITEM item = nullptr;
  ASSERT_EQ(DCX_ItemOpen(camera, 2, 0, &item), DCX_S_OK);
  EXPECT_GE(Camera().CommandCount(StillCommand::kSelect), 1u);
  // One prepare shows that the release made the library forget its earlier preparation; without
  // that, the open could have reused it.
  EXPECT_EQ(Camera().CommandCount(StillCommand::kPrepare), 1u);
}

TEST_F(LibraryTest, ASecondStrictCallIsBusy) {
  AddCamera(TwoStorages());
  DCX_CAMERA camera = Open();
  DCX_RESULT first = DCX_E_FAIL;
  int32_t count = 0;
  // The first count selects and prepares the storage: the camera is busy for
  // a while, in virtual time, and the second thread calls meanwhile.
  kernel::Thread worker(clock_, [&] { first = DCX_CameraGetTotalItemCount(camera, 1, &count); });
  // Lets the worker get into its call first; otherwise the count below could be the one that is
  // let in.
  clock_.Advance(20);
  int32_t other = 0;
  EXPECT_EQ(DCX_CameraGetTotalItemCount(camera, 1, &other), DCX_E_BUSY);
  // A lenient call is let in.
  EXPECT_EQ(DCX_ItemClose(camera, nullptr), DCX_E_INVALID_HANDLE);
  // The worker writes first and count, so they may be read only after the join.
  worker.Join();
  EXPECT_EQ(first, DCX_S_OK);
  EXPECT_EQ(count, 3);
}

TEST_F(LibraryTest, ARawPictureIsSavedAsTheConvertersBitmap) {
  StillCameraConfig config;
  // A sample value of 300 does not fit in 8 bits, which is why the image is built with eightBit
  // false.
  const std::vector<uint16_t> grey(1024 * 768, 300);
  config.storages[0].entries.push_back(
      FileEntry("RAW00001.BAY", rawconv::MakeLongRawImage({}, grey, /*eightBit=*/false)));
  AddCamera(std::move(config));
  DCX_CAMERA camera = Open();
  DCX_ITEM raw = nullptr;
  ASSERT_EQ(DCX_ItemOpen(camera, 1, 0, &raw), DCX_S_OK);
  DCX_ITEM_ATTRIBUTES a{};
  ASSERT_EQ(DCX_ItemGetAttributes(camera, raw, &a), DCX_S_OK);
  EXPECT_EQ(a.kind, DCX_KIND_BITMAP);
  // The attributes name the file as it will be delivered: .BAY on the camera becomes .BMP.
  EXPECT_STREQ(a.name, "RAW00001.BMP ");
  ASSERT_EQ(DCX_ItemSaveToDisk(camera, raw, Path("raw.bmp").c_str(), 0, nullptr, 0), DCX_S_OK);
  // 1280 x 960 x 3 = 3686400 bytes of pixels and 54 bytes of headers. A row has 3840 bytes, a
  // multiple of 4, so there is no padding.
  EXPECT_EQ(fs::file_size(Path("raw.bmp")), 3686454u);
}

TEST_F(LibraryTest, CancelFromTheProgressFunctionStopsTheDownload) {
  StillCameraConfig config;
  config.storages[0].entries.push_back(FileEntry("MOVI0001.AVI", Pattern(400000, 9)));
  AddCamera(std::move(config));
  DCX_CAMERA camera = Open();
  DCX_ITEM clip = nullptr;
  ASSERT_EQ(DCX_ItemOpen(camera, 1, 0, &clip), DCX_S_OK);
  // Nothing running: nothing to cancel.
  EXPECT_EQ(DCX_ItemCancelSave(camera, clip), DCX_E_FAIL);

  // Carries the handles to the progress function through its integer argument. It can live on the
  // stack because the save calls back on this thread, before it returns.
  struct Context {
    DCX_CAMERA camera;
    DCX_ITEM item;
    int calls = 0;
  } context{camera, clip};
  auto cancelAtTen = [](intptr_t argument, int32_t percent) {
    auto* c = reinterpret_cast<Context*>(argument);
    ++c->calls;
    // Tested with >= because the percentage may step over 10 without hitting it.
    if (percent >= 10) {
      // Called from inside the running save on the same thread, so a strict cancel would be
      // refused as busy.
      EXPECT_EQ(DCX_ItemCancelSave(c->camera, c->item), DCX_S_OK);
    }
  };
  Camera().ClearCommandLog();
  EXPECT_EQ(DCX_ItemSaveToDisk(camera, clip, Path("clip.avi").c_str(), 0, cancelAtTen,
                               reinterpret_cast<intptr_t>(&context)),
            DCX_E_CANCELLED);
  EXPECT_TRUE(fs::is_empty(dir_));
  // The bound is 97 by integer division.
  EXPECT_LT(Camera().CommandCount(StillCommand::kPipe), 400000u / 4096);  // stopped early
  // The camera stays usable: the next save runs to the end.
  ASSERT_EQ(DCX_ItemSaveToDisk(camera, clip, Path("clip.avi").c_str(), 0, nullptr, 0), DCX_S_OK);
  // Cancelling is not sticky: the same camera and item handle deliver the complete file
  // afterwards.
  EXPECT_EQ(fs::file_size(Path("clip.avi")), 400000u);
}

// Collects trace lines in a static list, because the trace takes a plain function pointer and has
// no argument to carry a vector.
struct TraceCapture {
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Write(const char* line) { Lines().push_back(line); }
};

TEST_F(LibraryTest, TraceFlags) {
  AddCamera(TwoStorages());
  TraceCapture::Lines().clear();
  // 0x9 is information (0x1) with the entering and exiting lines (0x8); the latter need 0x1 as
  // well.
  InstallLibraryTrace(0x9, TraceCapture::Write);
  DCX_CAMERA camera = Open();
  uint32_t caps = 0;
  EXPECT_EQ(DCX_CameraGetCapabilities(camera, &caps), DCX_S_OK);
  EXPECT_EQ(caps, 0x2Fu);
  DCX_CAMERA refused = nullptr;
  EXPECT_EQ(DCX_CameraOpen(&refused, 5), DCX_E_INVALID_HANDLE);
  // Tracing ends before the lines are examined, so the list no longer changes.
  InstallLibraryTrace(0);
  const auto& lines = TraceCapture::Lines();
  ASSERT_FALSE(lines.empty());
  // rfind with position 0 tests the start of the line. The outermost call is indented by one
  // space.
  EXPECT_EQ(lines.front().rfind(" Entering DCX_CameraOpen, thread 0x", 0), 0u) << lines.front();
  bool nested = false, error = false;
  for (const auto& l : lines) {
    // Two spaces: the camera count runs inside DCX_CameraOpen, one level deeper.
    if (l.rfind("  Entering BULK_GetNumberOfCameras", 0) == 0) nested = true;
    if (l.find("*** ERROR ***") != std::string::npos) error = true;
  }
  EXPECT_TRUE(nested);
  EXPECT_FALSE(error);  // 0x9 has no error lines

  TraceCapture::Lines().clear();
  // Error lines alone: the successful call below adds nothing, and the refused open adds one line.
  InstallLibraryTrace(0x4, TraceCapture::Write);
  EXPECT_EQ(DCX_CameraGetCapabilities(camera, &caps), DCX_S_OK);
  EXPECT_EQ(DCX_CameraOpen(&refused, 5), DCX_E_INVALID_HANDLE);
  InstallLibraryTrace(0);
  // Exactly one line, since counting the cameras succeeded and only the number 5 was wrong. The
  // code is DCX_E_INVALID_HANDLE in eight hex digits.
  ASSERT_EQ(TraceCapture::Lines().size(), 1u);
  EXPECT_EQ(TraceCapture::Lines()[0], "*** ERROR *** DCX_CameraOpen return 0x80C00003\n");
}

}  // namespace
}  // namespace zkm37::stillcam
