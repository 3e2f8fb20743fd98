// The daemon's cameras as they come and go, on a test machine: the driver on a
// virtual clock, a temporary device namespace, and USB cameras that are
// emulated ones handed out by a stand-in for libusb's open.
#include "tools/zkm37d/camera_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "capture/testing/temp_namespace.h"
#include "capture/testing/test_driver.h"
#include "platform/ks/ks_payloads.h"
#include "platform/ks/ks_server.h"

namespace zkm37::daemon {
namespace {

using usbcam::LibusbCameraLocation;

class CameraSetTest : public ::testing::Test {
 protected:
  CameraSetTest() {
    driver_.driver.deviceNamespace = &names_.get();
    CameraSet::Setup setup;
    setup.driver = &driver_.registration;
    setup.clock = &driver_.clock;
    setup.policy = &policy_;
    setup.ns = &names_.get();
    setup.root = names_.get().root();
    setup.log = [this](const std::string& line) { log_.push_back(line); };
    setup.open = [this](const LibusbCameraLocation& where,
                        std::string* error) -> std::unique_ptr<usb::VideoDevice> {
      ++opens_[where.address];
      if (failOpens_[where.address] > 0) {
        --failOpens_[where.address];
        *error = "cannot open it: access denied";
        return nullptr;
      }
      return std::make_unique<emulator::VideoCamera>(driver_.clock);
    };
    set_ = std::make_unique<CameraSet>(std::move(setup));
  }

  void Look(std::vector<LibusbCameraLocation> present) { set_->Update(&present); }
  std::vector<std::string> Published() {
    std::vector<std::string> names;
    for (const auto& d : names_.get().List(devices::kCategoryVideo)) names.push_back(d.name);
    return names;
  }
  size_t Logged(const std::string& words) const {
    return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [&](const auto& line) {
      return line.find(words) != std::string::npos;
    }));
  }
  std::string Log() const {
    std::string all;
    for (const auto& line : log_) all += line + "\n";
    return all;
  }

  capture::testing::TestDriver<> driver_;
  capture::testing::TempNamespace names_;
  policy::InProcessPolicy policy_;
  std::vector<std::string> log_;
  std::map<uint8_t, int> opens_;      // by address
  std::map<uint8_t, int> failOpens_;  // opens still to fail, by address
  std::unique_ptr<CameraSet> set_;
};

const LibusbCameraLocation kFirst{1, 4};
const LibusbCameraLocation kAgain{1, 5};  // the same camera plugged in again
const LibusbCameraLocation kSecond{2, 3};

// Plugged in after the start, pulled out while idle, plugged in again: served,
// retired, served again under the same name.
TEST_F(CameraSetTest, ACameraIsServedWhenItArrivesAndRetiredWhenItLeaves) {
  Look({});
  EXPECT_EQ(set_->size(), 0u);
  Look({kFirst});
  ASSERT_EQ(set_->size(), 1u) << Log();
  EXPECT_EQ(Published(), std::vector<std::string>{"zkm37-1"});
  EXPECT_EQ(Logged("USB camera on bus 1 address 4 arrived: served as zkm37-1"), 1u) << Log();
  Look({kFirst});
  EXPECT_EQ(opens_[4], 1);  // a camera served is not opened again

  Look({});
  EXPECT_EQ(set_->size(), 0u);
  EXPECT_TRUE(Published().empty());
  EXPECT_EQ(Logged("zkm37-1 (USB camera on bus 1 address 4) left the bus; no longer served"), 1u)
      << Log();

  Look({kAgain});
  ASSERT_EQ(set_->size(), 1u) << Log();
  EXPECT_EQ(Published(), std::vector<std::string>{"zkm37-1"});
}

// Just plugged in, a camera may not open yet (its access rights come a moment
// later): it is opened again at the next looks, the reason said once; one that
// never opens is left alone after five looks until it is plugged in again.
TEST_F(CameraSetTest, ACameraThatDoesNotOpenIsTriedAgainAFewTimes) {
  failOpens_[4] = 2;
  Look({kFirst});
  Look({kFirst});
  EXPECT_EQ(set_->size(), 0u);
  Look({kFirst});
  ASSERT_EQ(set_->size(), 1u) << Log();
  EXPECT_EQ(opens_[4], 3);
  EXPECT_EQ(Logged("access denied"), 1u) << Log();

  failOpens_[3] = 100;
  for (int i = 0; i < 8; ++i) Look({kFirst, kSecond});
  EXPECT_EQ(opens_[3], 5);
  EXPECT_EQ(Logged("address 3: still cannot be opened after 5 tries"), 1u) << Log();
  Look({kFirst});  // unplugged ...
  failOpens_[3] = 0;
  Look({kFirst, kSecond});  // ... and plugged in again: opened again (the driver then refuses
                            // it, since one camera of this kind runs already)
  EXPECT_EQ(opens_[3], 6);
}

// One camera of this kind runs at a time: a second one is refused by the
// driver, said once and not opened again at every look; when the first
// leaves, the second is taken.
TEST_F(CameraSetTest, ASecondCameraIsTakenWhenTheFirstLeaves) {
  Look({kFirst});
  ASSERT_EQ(set_->size(), 1u) << Log();
  for (int i = 0; i < 4; ++i) Look({kFirst, kSecond});
  EXPECT_EQ(set_->size(), 1u);
  EXPECT_EQ(opens_[3], 1);
  EXPECT_EQ(Logged("a camera of this kind is already running"), 1u) << Log();

  Look({kSecond});
  ASSERT_EQ(set_->size(), 1u) << Log();
  EXPECT_EQ(Logged("USB camera on bus 2 address 3 arrived: served as zkm37-1"), 1u) << Log();
}

// Unplugged while a client streams, a camera may vanish from the bus before
// its stream notices: the client is still told it was unplugged (not that its
// stream is gone or the daemon stopped answering).
TEST_F(CameraSetTest, AStreamingClientIsToldItsCameraWasUnplugged) {
  Look({kFirst});
  ASSERT_EQ(set_->size(), 1u) << Log();
  std::string error;
  auto client = ks::Client::Connect(names_.get().root() + "/zkm37-1.sock", &error);
  ASSERT_TRUE(client) << error;
  auto call = [&](ks::Code code, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> answer;
    const auto r = client->Call(code, payload, answer, 5000);
    return r.delivered ? r.status : STATUS_UNSUCCESSFUL;
  };
  std::vector<uint8_t> open;
  ks::EncodeOpenStream({0, 333333}, open);
  ASSERT_EQ(call(ks::Code::kOpenStream, open), STATUS_SUCCESS);
  std::vector<uint8_t> run;
  ks::EncodeU32(3, run);
  ASSERT_EQ(call(ks::Code::kSetState, run), STATUS_SUCCESS);

  std::vector<uint8_t> read;
  ks::EncodeU32(2000, read);
  NTSTATUS last = STATUS_SUCCESS;
  std::thread reader([&] {
    for (int i = 0; i < 10000 && (last == STATUS_SUCCESS || last == STATUS_TIMEOUT); ++i) {
      last = call(ks::Code::kReadFrame, read);
    }
    client.reset();  // as a client that was told closes
  });
  Look({});
  reader.join();
  EXPECT_EQ(last, STATUS_DEVICE_NOT_CONNECTED) << Log();
  EXPECT_EQ(set_->size(), 0u);
}

}  // namespace
}  // namespace zkm37::daemon
