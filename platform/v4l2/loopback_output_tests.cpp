// The device side as far as a machine without the module goes: finding the
// loopback devices in a copy of sysfs, and devices that are not V4L2 ones.
// Feeding a real loopback device is checked on a real kernel (the VM test).
#include "platform/v4l2/loopback_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace zkm37::v4l2 {
namespace {

namespace fs = std::filesystem;

class SysfsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zkm37-v4l2-sysfs-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "class" / "video4linux");
  }
  void TearDown() override { fs::remove_all(root_); }
  // A video node; a loopback one carries the module's attributes.
  void Node(const std::string& node, const std::string& name, bool loopback) {
    const fs::path dir = root_ / "class" / "video4linux" / node;
    fs::create_directories(dir);
    std::ofstream(dir / "name") << name << "\n";
    if (loopback) {
      std::ofstream(dir / "max_openers") << "10\n";
      std::ofstream(dir / "buffers") << "2\n";
    }
  }
  fs::path root_;
};

TEST_F(SysfsTree, ListsLoopbackNodesInNumberOrderAndSkipsRealCameras) {
  EXPECT_FALSE(LoopbackModuleLoaded(root_.string()));
  Node("video0", "Integrated Camera: Integrated C", false);
  Node("video1", "Integrated Camera: Integrated C", false);
  Node("video10", "ZKM37 Camera", true);
  Node("video9", "OBS Virtual Camera", true);
  fs::create_directories(root_ / "class" / "video4linux" / "v4l-subdev0");
  fs::create_directories(root_ / "module" / "v4l2loopback");
  const auto found = ListLoopbackDevices(root_.string());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, "/dev/video9");
  EXPECT_EQ(found[0].name, "OBS Virtual Camera");
  EXPECT_EQ(found[1].path, "/dev/video10");
  EXPECT_EQ(found[1].name, "ZKM37 Camera");
  EXPECT_TRUE(LoopbackModuleLoaded(root_.string()));
}

TEST_F(SysfsTree, NoVideoClassAtAllIsNoDevice) {
  fs::remove_all(root_ / "class");
  EXPECT_TRUE(ListLoopbackDevices(root_.string()).empty());
}

TEST(LoopbackOutputTest, DevicesThatCannotBeFedAreNamedWithTheReason) {
  OutputResult r;
  EXPECT_FALSE(LoopbackOutput::Open("/dev/null", r));
  EXPECT_EQ(r.status, OutputStatus::kNotVideo);
  EXPECT_NE(r.message.find("/dev/null is not a video device"), std::string::npos) << r.message;

  EXPECT_FALSE(LoopbackOutput::Open("/dev/zkm37-no-such-video", r));
  EXPECT_EQ(r.status, OutputStatus::kNoDevice);
  EXPECT_EQ(r.message, "/dev/zkm37-no-such-video: no such device");
}

}  // namespace
}  // namespace zkm37::v4l2
