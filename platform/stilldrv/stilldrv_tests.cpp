// The still-mode driver layer: the request record on the wire, device paths,
// and the drivers' enumeration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "emulator/still/emulated_driver.h"
#include "platform/kernel/virtual_clock.h"
#include "platform/stilldrv/combined_driver.h"
#include "platform/stilldrv/libusb_driver.h"
#include "platform/stilldrv/vendor_request.h"

namespace zkm37::stilldrv {
namespace {

// The value has two different bytes, so a swapped byte order would show: 0x1234 must be stored as
// 0x34, 0x12.
TEST(VendorRequestTest, RecordLayoutAndControlTransfer) {
  const VendorRequest request{0x60, 0x1234, 0x0004, true};
  const auto record = EncodeRequestRecord(request);
  const uint8_t expected[kRequestRecordSize] = {0x60, 0, 0x34, 0x12, 0x04, 0, 0, 0, 0, 0,
                                                0,    0, 0,    0,    0,    0, 1, 0, 0, 0};
  EXPECT_TRUE(std::equal(record.begin(), record.end(), expected));
  const auto decoded = DecodeRequestRecord(record);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->request, 0x60);
  EXPECT_EQ(decoded->value, 0x1234);
  EXPECT_EQ(decoded->index, 0x0004);
  EXPECT_TRUE(decoded->fromCamera);

  const usb::ControlSetup in = ToControlSetup(request, 4);
  // 0xC0 is the IN bit 0x80 plus the vendor type 0x40, the device recipient adding 0; without the
  // IN bit 0x40 remains, as checked below.
  EXPECT_EQ(in.requestType, 0xC0);
  EXPECT_EQ(in.request, 0x60);
  EXPECT_EQ(in.value, 0x1234);
  EXPECT_EQ(in.index, 0x0004);
  EXPECT_EQ(in.length, 4);
  EXPECT_EQ(ToControlSetup({8, 1, 0xFF, false}, 0).requestType, 0x40);

  auto bad = record;
  // Byte 16 is the direction, where only 0 and 1 are accepted.
  bad[16] = 2;
  EXPECT_FALSE(DecodeRequestRecord(bad));
  EXPECT_FALSE(DecodeRequestRecord(std::span(record).first(19)));
}

TEST(DevicePathTest, PipeNamesAndUsbIds) {
  EXPECT_EQ(SplitDevicePath("emu:/x/cam\\PIPE00").interfacePath, "emu:/x/cam");
  EXPECT_TRUE(SplitDevicePath("emu:/x/cam\\PIPE00").pipe);
  EXPECT_FALSE(SplitDevicePath("emu:/x/cam").pipe);
  // A bare suffix has no interface in front of it, so the whole text stays an interface path.
  EXPECT_FALSE(SplitDevicePath("\\PIPE00").pipe);
  EXPECT_FALSE(SplitDevicePath("emu:/x/cam\\PIPE01").pipe);

  const struct {
    const char* text;
    bool ok;
    uint16_t vendor, product;
  } ids[] = {{"1209:0001", true, 0x1209, 0x0001},
             {"abcd:EF01", true, 0xABCD, 0xEF01},
             {"1209", false, 0, 0},
             {"12345:1", false, 0, 0},
             {"12g9:0001", false, 0, 0},
             {":1", false, 0, 0}};
  // The rejected rows cover a missing colon, a part of five digits, a non-hexadecimal digit and an
  // empty vendor.
  for (const auto& id : ids) {
    const auto parsed = ParseUsbId(id.text);
    EXPECT_EQ(parsed.has_value(), id.ok) << id.text;
    if (parsed) {
      EXPECT_EQ(*parsed, std::make_pair(id.vendor, id.product)) << id.text;
    }
  }
  EXPECT_EQ(GuidToString(kStillInterfaceClass), "{F61D025E-CDA5-447A-A84D-21383275995E}");
}

TEST(LibusbDriverTest, EnumeratesWithoutACamera) {
  // No camera is attached here: the bus lists no still camera (or libusb has
  // no bus at all), and opening a made-up place fails cleanly.
  LibusbStillDriver driver(kStillVendorId, kStillProductId);
  if (auto list = driver.ClassDevices(kStillInterfaceClass)) {
    EXPECT_EQ(list->Interface(0), EnumResult::kNoMoreItems);
  }
  int error = 0;
  EXPECT_EQ(driver.Open("usb:250-9.9", &error), nullptr);
  // The exact errno is left open, because it depends on where Open gives up: ENODEV without a
  // context or a match, EIO when the bus cannot be listed.
  EXPECT_NE(error, 0);
  EXPECT_EQ(driver.Open("usb:250-9.9\\PIPE00", &error), nullptr);
}

class EmulatedFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart; the removal below clears
    // what an earlier process with the same id left.
    root_ = std::filesystem::temp_directory_path() / ("zkm37-stilldrv-" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void Camera(const std::string& name, const std::string& conf = {}) {
    std::filesystem::create_directories(root_ / name / "internal");
    if (!conf.empty()) std::ofstream(root_ / name / "camera.conf") << conf;
  }

  kernel::VirtualClock clock_;
  std::filesystem::path root_;
};

// Folder b is made before a, so creation order alone would not pass. The hidden folder and the
// plain file must not be listed. Camera c must stay as a failed entry at index 2 without ending
// the list, d must be listed although it refuses to open, and the camera added in memory comes
// last.
TEST_F(EmulatedFoldersTest, ListsCameraFoldersInNameOrder) {
  Camera("b");
  Camera("a");
  Camera("c", "enumerate = fail\n");
  Camera("d", "open = fail\n");
  std::filesystem::create_directories(root_ / ".hidden");
  std::ofstream(root_ / "notes.txt") << "not a camera";
  EmulatedStillDriver driver(clock_, root_.string());
  driver.AddCamera("extra", {});
  auto list = driver.ClassDevices(kStillInterfaceClass);
  ASSERT_NE(list, nullptr);
  std::string path;
  const struct {
    EnumResult result;
    std::string path;
  } expected[] = {{EnumResult::kOk, "emu:" + (root_ / "a").string()},
                  {EnumResult::kOk, "emu:" + (root_ / "b").string()},
                  {EnumResult::kFailed, ""},
                  {EnumResult::kOk, "emu:" + (root_ / "d").string()},
                  {EnumResult::kOk, "emu:memory:extra"},
                  {EnumResult::kNoMoreItems, ""}};
  for (uint32_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(list->Interface(i), expected[i].result) << i;
    // Cleared each time so that a path left from the previous index cannot pass for this one's.
    path.clear();
    EXPECT_EQ(list->InterfacePath(i, &path), expected[i].result == EnumResult::kOk) << i;
    EXPECT_EQ(path, expected[i].path) << i;
  }

  int error = 0;
  EXPECT_NE(driver.Open("emu:" + (root_ / "a").string(), &error), nullptr);
  EXPECT_EQ(driver.Open("emu:" + (root_ / "d").string(), &error), nullptr);
  EXPECT_EQ(error, EACCES);
  EXPECT_EQ(driver.Open("emu:" + (root_ / "gone").string(), &error), nullptr);
  EXPECT_EQ(error, ENOENT);
  // The result is dereferenced directly: an unrelated class must give an empty list, not null.
  EXPECT_EQ(driver.ClassDevices(Guid{})->Interface(0), EnumResult::kNoMoreItems);
}

TEST_F(EmulatedFoldersTest, CombinedDriverListsOneDriverAfterTheOther) {
  Camera("a");
  Camera("b");
  CombinedStillDriver combined;
  combined.Add("emu:", std::make_unique<EmulatedStillDriver>(clock_, root_.string()));
  combined.Add("usb:", std::make_unique<LibusbStillDriver>(kStillVendorId, kStillProductId));
  auto list = combined.ClassDevices(kStillInterfaceClass);
  ASSERT_NE(list, nullptr);
  // The two folders take indexes 0 and 1, so index 2 would be the first USB camera; kNoMoreItems
  // there relies on none being attached.
  EXPECT_EQ(list->Interface(1), EnumResult::kOk);
  EXPECT_EQ(list->Interface(2), EnumResult::kNoMoreItems);
  std::string path;
  ASSERT_TRUE(list->InterfacePath(1, &path));
  int error = 0;
  // The "emu:" prefix must lead to the emulated driver even with the pipe suffix attached; a
  // prefix that was not added fails with ENOENT.
  EXPECT_NE(combined.Open(path + "\\PIPE00", &error), nullptr);
  EXPECT_EQ(combined.Open("other:thing", &error), nullptr);
  EXPECT_EQ(error, ENOENT);

  // The only driver here has a root folder that does not exist and cannot list, so the combined
  // result is null rather than empty.
  CombinedStillDriver nothing;
  nothing.Add("emu:", std::make_unique<EmulatedStillDriver>(clock_, "/nonexistent/zkm37"));
  EXPECT_EQ(nothing.ClassDevices(kStillInterfaceClass), nullptr);
}

}  // namespace
}  // namespace zkm37::stilldrv
