// The emulated still camera keeps the protocol's order, as the firmware does.
#include "emulator/still/still_camera.h"

#include <gtest/gtest.h>

#include "common/byte_io.h"
#include "platform/kernel/virtual_clock.h"

namespace zkm37::emulator {
namespace {

usb::ControlSetup Out(uint8_t request, uint16_t index, uint16_t value) {
  return {0x40, request, value, index, 0};
}
usb::ControlSetup In(uint8_t request, uint16_t index, uint16_t value, uint16_t length) {
  return {0xC0, request, value, index, length};
}

class StillCameraTest : public ::testing::Test {
 protected:
  StillCameraTest() {
    config_.timings = {0, 0, 0, 0, 0, 0, 0};  // no busy time unless a test sets one
    config_.storages[0].entries.push_back(FileEntry("A.JPG", std::vector<uint8_t>(700, 7)));
  }
  EmulatedStillCamera& Make() {
    camera_ = std::make_unique<EmulatedStillCamera>(clock_, config_);
    return *camera_;
  }
  bool Ok(const usb::ControlSetup& setup) {
    uint8_t data[4] = {};
    return camera_->Control(setup, data).status == usb::UsbStatus::kSuccess;
  }
  uint32_t Value(const usb::ControlSetup& setup) {
    uint8_t data[4] = {};
    EXPECT_EQ(camera_->Control(setup, data).status, usb::UsbStatus::kSuccess);
    return LoadLe32(data);
  }

  kernel::VirtualClock clock_;
  StillCameraConfig config_;
  std::unique_ptr<EmulatedStillCamera> camera_;
};

TEST_F(StillCameraTest, RefusesCommandsOutOfOrder) {
  Make();
  EXPECT_FALSE(Ok(Out(8, 0x1000, 0)));          // prepare before a selection
  EXPECT_FALSE(Ok(In(0x60, 3, 0, 4)));          // capacity before a selection
  EXPECT_FALSE(Ok(Out(9, 1, 0)));               // erase before a selection
  EXPECT_TRUE(Ok(Out(8, 0xFF, 0)));             // select storage 0
  EXPECT_FALSE(Ok(In(8, 0x1000, 0, 4)));        // listing before prepare
  EXPECT_FALSE(Ok(In(8, 0x1001, 0, 4)));        // file before prepare
  EXPECT_FALSE(Ok(Out(8, 0xFF, 1)));            // the other storage while 0 is selected
  EXPECT_TRUE(Ok(Out(8, 0x1000, 0)));           // prepare
  EXPECT_FALSE(Ok(In(8, 0x1000, 1, 4)));        // a type filter it does not know
  EXPECT_FALSE(Ok(In(8, 0x1001, 1, 4)));        // no entry 1
  EXPECT_FALSE(Ok(Out(9, 0x1001, 5)));          // no entry 5 to delete
  EXPECT_FALSE(Ok(In(0x42, 0, 0, 1)));          // unknown request
  EXPECT_FALSE(Ok({0x40 | 0x20, 6, 0, 0, 1}));  // not a vendor request
  EXPECT_EQ(Value(In(8, 0x1001, 0, 4)), 700u);
}

TEST_F(StillCameraTest, BusyByteFollowsTheCommandsTiming) {
  config_.timings.selectMs = 300;
  config_.timings.deleteMs = 800;
  Make();
  EXPECT_EQ(Value(In(6, 0, 0, 1)), 0u);
  ASSERT_TRUE(Ok(Out(8, 0xFF, 0)));
  EXPECT_EQ(Value(In(6, 0, 0, 1)), 1u);
  EXPECT_FALSE(Ok(In(8, 0xFF, 0, 1)));  // the select result waits for idle
  EXPECT_FALSE(Ok(Out(8, 0x1000, 0)));
  clock_.Advance(299);
  EXPECT_EQ(Value(In(6, 0, 0, 1)), 1u);
  clock_.Advance(1);
  EXPECT_EQ(Value(In(6, 0, 0, 1)), 0u);
  EXPECT_EQ(Value(In(8, 0xFF, 0, 1)), 0u);
  ASSERT_TRUE(Ok(Out(8, 0x1000, 0)));
  ASSERT_TRUE(Ok(Out(9, 0x1001, 0)));
  EXPECT_EQ(Value(In(6, 0, 0, 1)), 1u);
  clock_.Advance(800);
  EXPECT_EQ(Value(In(6, 0, 0, 1)), 0u);
  EXPECT_FALSE(Ok(In(8, 0x1001, 0, 4)));  // deleted
  EXPECT_EQ(camera_->Storage(0).entries[0].raw[0], kDeletedMark);
}

TEST_F(StillCameraTest, AnswersAsManyBytesAsAskedFor) {
  config_.firmwareVersion = 0xA1B2;
  Make();
  uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  auto r = camera_->Control(In(0xFF, 0, 0, 1), data);
  EXPECT_EQ(r.transferred, 1u);
  EXPECT_EQ(data[0], 0xB2);
  EXPECT_EQ(data[1], 0xEE);
  r = camera_->Control(In(0xFF, 0, 0, 4), data);
  EXPECT_EQ(r.transferred, 2u);
  EXPECT_EQ(camera_->Control(In(0xFF, 0, 0, 0), data).status, usb::UsbStatus::kStall);
}

TEST_F(StillCameraTest, PipeSendsTheArmedTransferThenTimesOut) {
  config_.faults.cutTransferAfter = 600;
  Make();
  ASSERT_TRUE(Ok(Out(8, 0xFF, 0)));
  ASSERT_TRUE(Ok(Out(8, 0x1000, 0)));
  EXPECT_EQ(Value(In(8, 0x1001, 0, 4)), 700u);
  std::vector<uint8_t> buffer(4096);
  auto r = camera_->BulkIn(buffer);
  EXPECT_EQ(r.status, usb::UsbStatus::kSuccess);
  EXPECT_EQ(r.transferred, 600u);  // cut short of the 1024 it armed
  EXPECT_EQ(camera_->BulkIn(buffer).status, usb::UsbStatus::kTimeout);
  // A stop drops what is armed.
  EXPECT_EQ(Value(In(8, 0x1000, 0, 4)), 32u);
  EXPECT_TRUE(Ok(Out(4, 0, 0)));
  EXPECT_EQ(camera_->ArmedBytes(), 0u);
}

}  // namespace
}  // namespace zkm37::emulator
