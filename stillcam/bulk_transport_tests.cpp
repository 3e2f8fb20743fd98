// The bulk transport against emulated cameras, in virtual time.
#include "stillcam/bulk_transport.h"

#include <gtest/gtest.h>

#include <functional>

#include "stillcam/testing/emulated_camera_fixture.h"

namespace zkm37::stillcam {
namespace {

using emulator::StillCameraConfig;
using emulator::StillCommand;
using testing::EmulatedCameraTest;

class BulkTransportTest : public EmulatedCameraTest {};

// Each case builds its own driver and environment, so cameras from one case cannot add to the
// next. The 130-camera case shows the cap at kMaxCameras: the count stops at 127 and the call
// still returns S_OK. Starting count at -1 proves that zero cameras is really written.
TEST_F(BulkTransportTest, CountsUpTo127Cameras) {
  const struct {
    int cameras;
    int32_t expected;
  } cases[] = {{0, 0}, {3, 3}, {127, 127}, {130, 127}};
  for (const auto& c : cases) {
    stilldrv::EmulatedStillDriver driver(clock_);
    for (int i = 0; i < c.cameras; ++i) driver.AddCamera("c" + std::to_string(i), {});
    ScopedStillEnvironment env(driver, clock_);
    int32_t count = -1;
    EXPECT_EQ(BULK_GetNumberOfCameras(stilldrv::kStillInterfaceClass, &count), S_OK);
    EXPECT_EQ(count, c.expected) << c.cameras << " cameras";
  }
}

// Counting and opening treat a faulty interface differently, and the numbering must not close up
// around it. Camera 1 is counted but cannot be opened, and camera 2 keeps its number.
TEST_F(BulkTransportTest, InterfaceThatCannotBeQueriedIsCountedButNotOpened) {
  AddCamera();
  StillCameraConfig broken;
  broken.faults.enumerateFails = true;
  AddCamera(broken);
  AddCamera();
  int32_t count = 0;
  EXPECT_EQ(BULK_GetNumberOfCameras(stilldrv::kStillInterfaceClass, &count), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(BULK_Open(1), nullptr);
  auto bulk = BULK_Open(2);
  ASSERT_NE(bulk, nullptr);
  // The path proves that number 2 is the third camera added; skipping the broken one would have
  // shifted the numbers.
  EXPECT_STREQ(bulk->interfacePath, "emu:memory:camera2");
}

TEST_F(BulkTransportTest, UnavailableListFailsAndLeavesCountAlone) {
  stilldrv::EmulatedStillDriver driver(clock_, "/nonexistent/zkm37-still-cameras");
  ScopedStillEnvironment env(driver, clock_);
  // 42 is a marker: it must survive, because a failed call may not touch the caller's count.
  int32_t count = 42;
  EXPECT_EQ(BULK_GetNumberOfCameras(stilldrv::kStillInterfaceClass, &count), E_FAIL);
  EXPECT_EQ(count, 42);
  EXPECT_EQ(BULK_Open(0), nullptr);
}

TEST_F(BulkTransportTest, FailedOpenLeavesNothingOpen) {
  AddCamera();
  StillCameraConfig noControl;
  noControl.faults.openFails = true;
  AddCamera(noControl);
  StillCameraConfig noPipe;
  noPipe.faults.pipeOpenFails = true;
  AddCamera(noPipe);
  // The valid numbers are 0 to 2, so 3, 17 and -1 name no camera. Camera 1 fails at its control
  // channel. Camera 2 fails at its pipe, after the control channel is already open, so that
  // channel has to be closed again for OpenFiles to return to 0.
  for (int32_t camera : {3, 17, -1, 1, 2}) {
    EXPECT_EQ(BULK_Open(camera), nullptr) << "camera " << camera;
    EXPECT_EQ(driver_.OpenFiles(), 0) << "camera " << camera;
  }
  auto bulk = BULK_Open(0);
  ASSERT_NE(bulk, nullptr);
  // One open connection holds two files, the control channel and the pipe.
  EXPECT_EQ(driver_.OpenFiles(), 2);
  BULK_Close(std::move(bulk));
  EXPECT_EQ(driver_.OpenFiles(), 0);
}

// Each poll at its limit: the result, how many busy bytes were read, and how
// long it took in virtual time.
TEST_F(BulkTransportTest, PollsEndAtTheirLimits) {
  using Step = std::function<int64_t(BulkConnection*)>;
  // For commands that run without a selected storage, or that make the selection themselves.
  const Step none = [](BulkConnection*) { return int64_t{0}; };
  const Step select = [](BulkConnection* b) {
    return int64_t{RawValue(BULK_SelectStorage(b, 0, nullptr))};
  };
  // Deleting needs the storage prepared as well as selected. The result is not checked here, so a
  // failed setup shows up only in the figures of the measured command.
  const Step selectAndPrepare = [](BulkConnection* b) {
    return int64_t{BULK_SelectStorage(b, 0, nullptr) == S_OK && BULK_PrepareStorage(b)};
  };
  struct Case {
    const char* what;
    // The command after which the camera stays busy for good; nullopt lets it become idle
    // normally.
    std::optional<StillCommand> stuckAfter;
    Step setup;
    Step command;
    int64_t expected;
    size_t statusReads;
    uint64_t elapsedMs;
  };
  // In each row the elapsed time is the number of status reads times a fixed pause: select 50 x
  // 100 ms = 5000, prepare 5 x 200 ms = 1000, delete 13 x 400 ms = 5200, erase 30 x 1000 ms =
  // 30000. Changing a pause or a limit therefore breaks its row. Delete and erase still expect 1
  // and the memory figures still expect their value, since those commands do not fail when the
  // wait runs out.
  const Case cases[] = {
      {"select, busy 300 ms", std::nullopt, none, select, RawValue(S_OK), 4, 400},
      {"select, busy forever", StillCommand::kSelect, none, select, RawValue(E_FAIL), 50, 5000},
      {"release, busy forever", StillCommand::kRelease, select,
       [](BulkConnection* b) { return int64_t{RawValue(BULK_ReleaseStorage(b, 0))}; },
       RawValue(E_FAIL), 20, 2000},
      {"prepare, busy forever", StillCommand::kPrepare, select,
       [](BulkConnection* b) { return int64_t{BULK_PrepareStorage(b)}; }, 0, 5, 1000},
      {"stop, busy forever", StillCommand::kStopImage, none,
       [](BulkConnection* b) { return int64_t{BULK_StopGetImage(b)}; }, 0, 5, 1000},
      {"delete, busy forever", StillCommand::kDelete, selectAndPrepare,
       [](BulkConnection* b) { return int64_t{BULK_DeleteImage(b, 0)}; }, 1, 13, 5200},
      {"erase, busy forever", StillCommand::kErase, select,
       [](BulkConnection* b) { return int64_t{BULK_EraseAll(b)}; }, 1, 30, 30000},
      {"capacity, busy forever", StillCommand::kCapacity, select,
       [](BulkConnection* b) { return int64_t{BULK_GetMemoryCapacity(b)}; }, 16 << 20, 13, 5200},
      {"level, busy forever", StillCommand::kLevel, select,
       [](BulkConnection* b) { return int64_t{BULK_GetMemoryLevel(b)}; }, 512, 13, 5200},
  };
  for (const auto& c : cases) {
    stilldrv::EmulatedStillDriver driver(clock_);
    StillCameraConfig config;
    config.timings.selectMs = 300;
    config.faults.stuckBusyAfter = c.stuckAfter;
    // Gives the delete case an entry 0 to work on.
    config.storages[0].entries.push_back(emulator::FileEntry("A.JPG", testing::Pattern(100)));
    auto& camera = *driver.Camera(driver.AddCamera("c", config));
    ScopedStillEnvironment env(driver, clock_);
    auto bulk = BULK_Open(0);
    ASSERT_NE(bulk, nullptr);
    c.setup(bulk.get());
    // Both baselines are taken after the setup step, because its select also reads the busy byte
    // and moves the virtual clock.
    const size_t readsBefore = camera.CommandCount(StillCommand::kStatus);
    const uint64_t startMs = clock_.NowMs();
    EXPECT_EQ(c.command(bulk.get()), c.expected) << c.what;
    EXPECT_EQ(camera.CommandCount(StillCommand::kStatus) - readsBefore, c.statusReads) << c.what;
    EXPECT_EQ(clock_.NowMs() - startMs, c.elapsedMs) << c.what;
  }
}

TEST_F(BulkTransportTest, FailedStatusReadCountsAsBusy) {
  StillCameraConfig config;
  config.timings.selectMs = 0;
  // Two status requests will fail. The direct BULK_ReadStatus below uses up the first and the poll
  // inside the select meets the second, takes it as busy and reads again. The third read succeeds,
  // which makes the total of 3.
  config.faults.failures[static_cast<size_t>(StillCommand::kStatus)] = 2;
  auto& camera = AddCamera(config);
  auto bulk = BULK_Open(0);
  ASSERT_NE(bulk, nullptr);
  EXPECT_EQ(BULK_ReadStatus(bulk.get()), 0xFF);
  EXPECT_EQ(BULK_SelectStorage(bulk.get(), 0, nullptr), S_OK);
  EXPECT_EQ(camera.CommandCount(StillCommand::kStatus), 3u);  // one failed inside the poll
}

// CheckStorageState in the camera device depends on this: it tells an unformatted card (253) from
// an absent one (254) by the byte alone, so the byte must arrive even with E_FAIL.
TEST_F(BulkTransportTest, SelectResultByteIsHandedBackWithTheFailure) {
  const struct {
    emulator::StorageState state;
    std::optional<uint8_t> answer;
    HRESULT expected;
    uint8_t byte;
  } cases[] = {
      {emulator::StorageState::kReady, std::nullopt, S_OK, 1},
      {emulator::StorageState::kUnformatted, std::nullopt, E_FAIL, 253},
      {emulator::StorageState::kAbsent, std::nullopt, E_FAIL, 254},
      {emulator::StorageState::kReady, 7, E_FAIL, 7},
  };
  for (const auto& c : cases) {
    stilldrv::EmulatedStillDriver driver(clock_);
    StillCameraConfig config;
    config.storages[1].state = c.state;
    config.storages[1].selectResult = c.answer;
    driver.AddCamera("c", config);
    ScopedStillEnvironment env(driver, clock_);
    auto bulk = BULK_Open(0);
    ASSERT_NE(bulk, nullptr);
    // 99 is not among the expected bytes, so a byte that was never stored would be noticed.
    uint8_t byte = 99;
    EXPECT_EQ(BULK_SelectStorage(bulk.get(), 1, &byte), c.expected);
    EXPECT_EQ(byte, c.byte);
  }
}

TEST_F(BulkTransportTest, RefusalsSendNothing) {
  auto& camera = AddCamera();
  auto bulk = BULK_Open(0);
  ASSERT_NE(bulk, nullptr);
  uint8_t byte = 99;
  EXPECT_EQ(BULK_SelectStorage(bulk.get(), 2, &byte), E_INVALIDARG);
  EXPECT_EQ(BULK_SelectStorage(nullptr, 0, &byte), E_INVALIDARG);
  EXPECT_EQ(BULK_ReleaseStorage(bulk.get(), -1), E_INVALIDARG);
  EXPECT_EQ(byte, 99);
  uint32_t value = 5;
  EXPECT_FALSE(BULK_VendorCommandRead(nullptr, 6, 0, 0, 1, &value));
  EXPECT_FALSE(BULK_VendorCommandRead(bulk.get(), 6, 0, 0, 5, &value));  // wider than the word
  EXPECT_EQ(value, 5u);
  uint8_t buffer[16];
  // Unlike the other outputs here, the read count is written on refusal: 7 must become 0.
  uint32_t read = 7;
  EXPECT_FALSE(BULK_ReadPipe(bulk.get(), buffer, 0, &read));
  EXPECT_EQ(read, 0u);
  // With the control channel gone, the connection object still exists but a command must be
  // refused.
  bulk->control.reset();
  EXPECT_FALSE(BULK_VendorCommandWrite(bulk.get(), 10, 0, 0));
  // The log covers the whole life of the connection, so this also shows that BULK_Open sends no
  // command.
  EXPECT_TRUE(camera.CommandLog().empty());
}

TEST_F(BulkTransportTest, VersionAndRequest10) {
  StillCameraConfig config;
  config.firmwareVersion = 0x0217;
  auto& camera = AddCamera(config);
  auto bulk = BULK_Open(0);
  ASSERT_NE(bulk, nullptr);
  uint16_t version = 0;
  EXPECT_TRUE(BULK_GetFirmwareVersion(bulk.get(), &version));
  EXPECT_EQ(version, 0x0217);
  camera.Faults().failures[static_cast<size_t>(StillCommand::kVersion)] = 1;
  version = 1;
  EXPECT_FALSE(BULK_GetFirmwareVersion(bulk.get(), &version));
  EXPECT_EQ(version, 1);  // untouched on failure

  // Sent twice; only the second one's result counts.
  camera.Faults().failures[static_cast<size_t>(StillCommand::kRequest10)] = 1;
  // The single failure hits the first sending, and the second succeeds, so the call reports true.
  EXPECT_TRUE(BULK_Request10(bulk.get()));
  EXPECT_EQ(camera.CommandCount(StillCommand::kRequest10), 2u);
  // With -1 the failures do not run out after one request, so the second sending fails too.
  camera.Faults().failures[static_cast<size_t>(StillCommand::kRequest10)] = -1;
  EXPECT_FALSE(BULK_Request10(bulk.get()));
}

TEST_F(BulkTransportTest, ListingAndFileLengthsArmThePipe) {
  StillCameraConfig config;
  config.timings = {0, 0, 0, 0, 0, 0, 0};
  config.storages[0].entries.push_back(emulator::FileEntry("A.JPG", testing::Pattern(1000)));
  // One 32-byte directory entry plus these 4 bytes gives the listing length of 36 expected below,
  // so a length need not be a multiple of 32.
  config.storages[0].extraListingBytes = 4;
  auto& camera = AddCamera(config);
  auto bulk = BULK_Open(0);
  ASSERT_NE(bulk, nullptr);
  uint8_t buffer[2048];
  uint32_t read = 0;
  EXPECT_FALSE(BULK_ReadPipe(bulk.get(), buffer, 32, &read));  // nothing armed yet
  ASSERT_EQ(BULK_SelectStorage(bulk.get(), 0, nullptr), S_OK);
  ASSERT_TRUE(BULK_PrepareStorage(bulk.get()));
  EXPECT_EQ(BULK_GetDirectorySize(bulk.get(), 0), 36u);
  EXPECT_EQ(BULK_GetDirectorySize(bulk.get(), 0), 36u);  // a new request replaces the old one
  ASSERT_TRUE(BULK_ReadPipe(bulk.get(), buffer, 36, &read));
  EXPECT_EQ(read, 36u);
  // The name is stored as 8 characters padded with spaces, then 3 of extension, without a dot.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 11), "A       JPG");

  EXPECT_EQ(BULK_StartGetImage(bulk.get(), 0), 1000u);
  ASSERT_TRUE(BULK_ReadPipe(bulk.get(), buffer, 2048, &read));
  // 1000 bytes take two blocks of 512, so 1024 arrive although the buffer could hold 2048. Nothing
  // stays armed afterwards, and the transfer needs no stop command.
  EXPECT_EQ(read, 1024u);  // whole blocks
  EXPECT_EQ(camera.ArmedBytes(), 0u);
  EXPECT_EQ(BULK_StartGetImage(bulk.get(), 1), 0u);  // no such entry
}

}  // namespace
}  // namespace zkm37::stillcam
