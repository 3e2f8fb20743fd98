/*
 * Runs the imaging services against emulated cameras and checks listing, transfer, deletion,
 * unplugging and the cleaning of names. The fixture sets an unpluggable driver into the still
 * environment, where the manager looks for cameras, so a test can take a camera away while it
 * still holds its items. A camera must be added before CreateRoot, which enumerates the devices
 * and opens the chosen one. The cameras' command logs show what really reached each of them.
 */
#include "shellext/imaging/still_imaging.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "shellext/shellext_test_support.h"
#include "stillcam/testing/emulated_camera_fixture.h"

namespace zkm37::imaging {
namespace {

using emulator::FileEntry;
using emulator::StillCommand;
using shell::testing::FileText;
using shell::testing::TemporaryFolder;
using shell::testing::UnpluggableDriver;
using stillcam::testing::Pattern;

// Four internal files and one on the card. None of the sizes is a multiple of 512, so listed sizes
// and stored sizes differ and a mix-up shows.
emulator::StillCameraConfig TypicalCamera() {
  emulator::StillCameraConfig config;
  auto& internal = config.storages[0].entries;
  internal.push_back(FileEntry("PICT0001.JPG", Pattern(150000, 1)));
  internal.push_back(FileEntry("MOVI0001.AVI", Pattern(70000, 2)));
  internal.push_back(FileEntry("SND00001.WAV", Pattern(3000, 3)));
  // Expected back from the listing as RAW00001.BMP, so an item name need not equal the stored
  // name.
  internal.push_back(FileEntry("RAW00001.BAY", Pattern(2000, 4)));
  config.storages[1].entries.push_back(FileEntry("MOVI0100.AVI", Pattern(9000, 5)));
  return config;
}

// Keeps the percents of status messages apart from the lengths of data messages. Setting answer to
// something other than S_OK makes it ask for a cancel.
class RecordingCallback final : public DataCallback {
 public:
  HRESULT BandedDataCallback(int32_t message, int32_t, int32_t percent, int32_t, int32_t length,
                             int32_t, int32_t, const uint8_t*) override {
    (message == callback_message::kData ? dataLengths : percents)
        .push_back(message == callback_message::kData ? length : percent);
    return answer;
  }
  HRESULT answer = S_OK;
  std::vector<int32_t> percents;
  std::vector<int32_t> dataLengths;
};

class StillImagingTest : public stillcam::testing::EmulatedCameraTest {
 protected:
  // The number is a position in the device list. The checks are EXPECT because ASSERT cannot be
  // used in a function that returns a value; at() then throws if the number is out of range.
  ItemPtr CreateRoot(size_t number = 0) {
    std::vector<DeviceInfo> devices;
    EXPECT_EQ(manager_.EnumDevices(&devices), S_OK);
    EXPECT_LT(number, devices.size());
    ItemPtr root;
    EXPECT_EQ(manager_.CreateDevice(devices.at(number).id, &root), S_OK);
    return root;
  }
  std::vector<std::string> FullNames(const ItemPtr& root) {
    std::vector<ItemPtr> items;
    EXPECT_EQ(root->EnumChildItems(&items), S_OK);
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item->FullName());
    return names;
  }

  // The order of these members matters: environment_ is built from unplug_, and manager_ from the
  // path of folder_.
  UnpluggableDriver unplug_{driver_};
  stillcam::ScopedStillEnvironment environment_{unplug_, clock_};
  TemporaryFolder folder_;
  StillDeviceManager manager_{folder_.path()};
};

TEST_F(StillImagingTest, CamerasAreListedAndTheirFilesAreItems) {
  AddCamera(TypicalCamera());
  AddCamera();
  std::vector<DeviceInfo> devices;
  ASSERT_EQ(manager_.EnumDevices(&devices), S_OK);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].id, "{F61D025E-CDA5-447A-A84D-21383275995E}\\0000");
  EXPECT_EQ(devices[1].id, "{F61D025E-CDA5-447A-A84D-21383275995E}\\0001");
  EXPECT_EQ(devices[0].name, "ZKM37 still camera 1");
  EXPECT_EQ(devices[0].port, "emu:memory:camera0");
  EXPECT_EQ(devices[0].uiClassId, kStillCameraUiClass);
  EXPECT_EQ(devices[0].id.find(':'), std::string::npos);  // a shell splits names at colons

  ItemPtr root = CreateRoot();
  EXPECT_EQ(root->FullName(), "Root");
  EXPECT_EQ(root->Type(), item_type::kRoot | item_type::kFolder | item_type::kDevice);
  EXPECT_FALSE(root->CanTransfer());

  std::vector<ItemPtr> items;
  ASSERT_EQ(root->EnumChildItems(&items), S_OK);
  struct Expected {
    const char* fullName;
    uint32_t type;
    uint64_t size;  // whole 512-byte blocks
  };
  // Internal files come before the card's. Sizes round up to whole blocks: 150000 bytes need 293
  // blocks, which makes 150016.
  const Expected expected[] = {
      {"Root\\Internal\\PICT0001.JPG", item_type::kFile | item_type::kImage, 150016},
      {"Root\\Internal\\MOVI0001.AVI", item_type::kFile | item_type::kVideo, 70144},
      {"Root\\Internal\\SND00001.WAV", item_type::kFile | item_type::kAudio, 3072},
      {"Root\\Internal\\RAW00001.BMP", item_type::kFile | item_type::kImage, 2048},
      {"Root\\Card\\MOVI0100.AVI", item_type::kFile | item_type::kVideo, 9216},
  };
  ASSERT_EQ(items.size(), std::size(expected));
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]->FullName(), expected[i].fullName);
    EXPECT_EQ(items[i]->Type(), expected[i].type) << expected[i].fullName;
    EXPECT_EQ(items[i]->Size(), expected[i].size) << expected[i].fullName;
  }
  ItemPtr found;
  EXPECT_EQ(root->FindItemByName("Root\\Card\\MOVI0100.AVI", &found), S_OK);
  EXPECT_EQ(found->Name(), "MOVI0100.AVI");
  EXPECT_EQ(root->FindItemByName("Root\\Card\\MISSING.AVI", &found), E_INVALIDARG);

  ItemPtr none;
  // The empty id, the bare "0000" and the one with ":Root" fail on length or prefix; "00x0" has
  // the right length and fails on its digits.
  for (const char* id : {"", "{F61D025E-CDA5-447A-A84D-21383275995E}\\00x0",
                         "{F61D025E-CDA5-447A-A84D-21383275995E}\\0000:Root", "0000"}) {
    EXPECT_EQ(manager_.CreateDevice(id, &none), E_INVALIDARG) << id;
  }
  // Well formed, but only numbers 0 and 1 are present, hence E_FAIL and not E_INVALIDARG.
  EXPECT_EQ(manager_.CreateDevice("{F61D025E-CDA5-447A-A84D-21383275995E}\\0002", &none), E_FAIL);
  EXPECT_EQ(none, nullptr);
}

TEST_F(StillImagingTest, ATransferWritesTheStoredBytesToAFileThatReleaseRemoves) {
  AddCamera(TypicalCamera());
  ItemPtr clip;
  // The root is a temporary that is gone after this line, so the clip has to work without it.
  ASSERT_EQ(CreateRoot()->FindItemByName("Root\\Internal\\MOVI0001.AVI", &clip), S_OK);
  RecordingCallback callback;
  std::string file;
  {
    // The inner scope ends the medium's life, which must remove the file. The name is copied out
    // first so that it can be looked for afterwards.
    StorageMedium medium;
    ASSERT_EQ(clip->TransferToFile(&callback, &medium), S_OK);
    file = medium.fileName();
    EXPECT_EQ(std::filesystem::path(file).parent_path(), folder_.path());
    // 70000 bytes and not the listed 70144: the padding of the last block must not reach the file.
    const auto expected = Pattern(70000, 2);
    EXPECT_EQ(FileText(file), std::string(expected.begin(), expected.end()));
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(folder_.Names().empty());
  ASSERT_FALSE(callback.percents.empty());
  EXPECT_TRUE(std::is_sorted(callback.percents.begin(), callback.percents.end()));
  EXPECT_EQ(callback.percents.back(), 100);
  // One data message, with the trimmed length, closes the transfer.
  EXPECT_EQ(callback.dataLengths, std::vector<int32_t>{70000});

  // A callback that says stop cancels the transfer; nothing is left.
  callback.answer = S_FALSE;
  StorageMedium cancelled;
  EXPECT_EQ(clip->TransferToFile(&callback, &cancelled), E_FAIL);
  EXPECT_TRUE(cancelled.fileName().empty());
  EXPECT_TRUE(folder_.Names().empty());
}

TEST_F(StillImagingTest, DeleteAllEmptiesTheInternalMemoryAndAFormattedCardOnly) {
  struct Case {
    const char* what;
    emulator::StorageState card;
    size_t erases;  // erase commands the camera sees
  };
  // The internal memory accounts for one erase in each case; a second is due only when the card is
  // ready.
  const Case cases[] = {{"card in", emulator::StorageState::kReady, 2},
                        {"no card", emulator::StorageState::kAbsent, 1},
                        {"unformatted card", emulator::StorageState::kUnformatted, 1}};
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.what);
    emulator::StillCameraConfig config = TypicalCamera();
    config.storages[1].state = c.card;
    auto& camera = AddCamera(std::move(config));
    ItemPtr root = CreateRoot(n);  // each case adds the next camera
    ItemPtr result;
    EXPECT_EQ(root->DeviceCommand(DeviceCommand::kDeleteAllItems, &result), S_OK);
    EXPECT_EQ(result, nullptr);
    const auto log = camera.CommandLog();
    EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), StillCommand::kErase)),
              c.erases);
    // FullNames also expects the listing to succeed, so an absent or unformatted card must count
    // as empty and not as an error.
    EXPECT_TRUE(FullNames(root).empty());
  }
}

TEST_F(StillImagingTest, AnUnpluggedCameraFailsAndAnotherCameraOnItsNumberIsLeftAlone) {
  auto& first = AddCamera(TypicalCamera());
  auto& second = AddCamera(TypicalCamera());
  ItemPtr root = CreateRoot(0);
  ItemPtr clip;
  ASSERT_EQ(root->FindItemByName("Root\\Internal\\MOVI0001.AVI", &clip), S_OK);

  unplug_.Unplug("emu:memory:camera0");  // camera 1 is now the first camera
  // Clearing the logs after the unplugging leaves only what the calls below send.
  first.ClearCommandLog();
  second.ClearCommandLog();
  std::vector<ItemPtr> items;
  // The second camera now has number 0. Had the root kept its number instead of its path, the
  // delete below would empty the wrong camera.
  EXPECT_EQ(root->EnumChildItems(&items), E_FAIL);
  EXPECT_EQ(root->DeviceCommand(DeviceCommand::kDeleteAllItems, nullptr), E_FAIL);
  StorageMedium medium;
  EXPECT_EQ(clip->TransferToFile(nullptr, &medium), E_FAIL);
  EXPECT_TRUE(first.CommandLog().empty());
  // Not one command may reach the other camera: the path comparison has to fail before anything is
  // opened.
  EXPECT_TRUE(second.CommandLog().empty());
  std::vector<DeviceInfo> devices;
  ASSERT_EQ(manager_.EnumDevices(&devices), S_OK);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].port, "emu:memory:camera1");

  unplug_.PlugIn("emu:memory:camera0");  // back again: the same camera works
  // The same root and clip objects are used again, which works because each call opens the camera
  // anew.
  EXPECT_EQ(FullNames(root).size(), 5u);
  EXPECT_EQ(clip->TransferToFile(nullptr, &medium), S_OK);
}

TEST(StillImagingNames, CameraNamesBecomeSafeItemNames) {
  // In the fourth case three unprintable bytes each become '_' while the X stays. The last two
  // cases get a leading '_', as an empty name and ".." cannot serve as file names.
  const std::pair<const char*, const char*> cases[] = {
      {"PICT0001.JPG", "PICT0001.JPG"},
      {"MOVI    .AVI ", "MOVI.AVI"},
      {"A:B\\C/D.AVI", "A_B_C_D.AVI"},
      {"\x01\x7F\xE5X.JPG", "___X.JPG"},
      {"..", "_.."},
      {"", "_"},
  };
  for (const auto& [entry, item] : cases) EXPECT_EQ(ItemNameOfEntry(entry), item) << entry;
}

}  // namespace
}  // namespace zkm37::imaging
