#include "platform/v4l2/loopback_rules.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

namespace zkm37::v4l2 {
namespace {

constexpr uint32_t kOutput = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING | V4L2_CAP_READWRITE;
constexpr uint32_t kCapture = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_READWRITE;

TEST(JudgeDeviceTest, OnlyAFreeLoopbackDeviceIsFed) {
  struct Case {
    DeviceIdentity identity;
    OutputStatus status;
    const char* says;
  } cases[] = {
      // Exclusive caps, no producer yet: output only.
      {{"v4l2 loopback", "ZKM37 Camera", kOutput}, OutputStatus::kOk, ""},
      // Without exclusive caps both directions always show.
      {{"v4l2 loopback", "Dummy video device (0x0000)", kOutput | kCapture}, OutputStatus::kOk, ""},
      // A producer feeds it: capture only.
      {{"v4l2 loopback", "OBS Virtual Camera", kCapture},
       OutputStatus::kFedByAnother,
       "/dev/video10 (\"OBS Virtual Camera\") is already fed by another producer"},
      // Held, no picture yet (or left held by a producer that used write()).
      {{"v4l2 loopback", "ZKM37 Camera", V4L2_CAP_STREAMING | V4L2_CAP_READWRITE},
       OutputStatus::kFedByAnother,
       "/dev/video10 (\"ZKM37 Camera\") is held by another producer"},
      {{"uvcvideo", "Integrated Camera", kCapture},
       OutputStatus::kNotLoopback,
       "/dev/video10 (\"Integrated Camera\") is not a v4l2loopback device (its driver is "
       "uvcvideo)"},
      {{"", "", kCapture}, OutputStatus::kNotLoopback, "its driver is unnamed"},
  };
  for (const Case& c : cases) {
    const OutputResult r = JudgeDevice("/dev/video10", c.identity);
    EXPECT_EQ(r.status, c.status) << c.identity.card;
    EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
  }
}

TEST(JudgeDeviceTest, ANonLoopbackDeviceIsToldWhichDeviceToName) {
  const OutputResult r = JudgeDevice("/dev/video0", {"uvcvideo", "Integrated Camera", kCapture});
  EXPECT_NE(r.message.find("v4l2-ctl --list-devices shows as \"ZKM37 Camera\""), std::string::npos)
      << r.message;
}

TEST(I420FormatTest, PlanesWithoutPadding) {
  const PixelFormat f = I420Format(640, 480);
  EXPECT_EQ(f.fourcc, 0x32315559u);  // 'Y' 'U' '1' '2'
  EXPECT_EQ(f.bytesPerLine, 640u);
  EXPECT_EQ(f.sizeImage, 460800u);
  EXPECT_EQ(I420Format(176, 144).sizeImage, 38016u);
  EXPECT_EQ(FourccText(f.fourcc), "YU12");
  EXPECT_EQ(FourccText(0x01020304), "format 16909060");
}

TEST(JudgeFormatTest, TheDeviceMustTakeOurFormatButMayRoundItsBufferUp) {
  const PixelFormat wanted = I420Format(320, 240);
  PixelFormat paged = wanted;
  paged.sizeImage = 118784;  // 115200 rounded up to whole pages
  EXPECT_TRUE(JudgeFormat("/dev/video10", wanted, paged));

  PixelFormat held = I420Format(1280, 720);
  held.fourcc = V4L2_PIX_FMT_YUYV;
  held.bytesPerLine = 2560;
  const OutputResult r = JudgeFormat("/dev/video10", wanted, held);
  EXPECT_EQ(r.status, OutputStatus::kFormatHeld);
  EXPECT_NE(r.message.find("keeps the format 1280x720 YUYV"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("320x240 YU12 cannot be set"), std::string::npos) << r.message;

  PixelFormat small = wanted;
  small.sizeImage = 100000;
  EXPECT_FALSE(JudgeFormat("/dev/video10", wanted, small));
}

TEST(TimePerFrameTest, WholeRatesAreOneOverN) {
  struct Case {
    uint64_t frameTime;
    uint32_t numerator, denominator;
  } cases[] = {
      {333333, 1, 30},
      {666666, 1, 15},
      {10000000, 1, 1},
      {400000, 1, 25},
      {417083, 417083, 10000000},  // 23.976 frames a second
      {15000000, 3, 2},            // a frame every 1.5 s
      {0, 1, 30},
  };
  for (const Case& c : cases) {
    const Fraction f = TimePerFrame(c.frameTime);
    EXPECT_EQ(f.numerator, c.numerator) << c.frameTime;
    EXPECT_EQ(f.denominator, c.denominator) << c.frameTime;
  }
}

TEST(ChooseDeviceTest, TheLabelledDeviceElseTheOnlyOne) {
  std::string path;
  ASSERT_TRUE(ChooseDevice(
      {{"/dev/video2", "OBS Virtual Camera"}, {"/dev/video10", "ZKM37 Camera"}}, true, path));
  EXPECT_EQ(path, "/dev/video10");
  ASSERT_TRUE(ChooseDevice({{"/dev/video3", "Dummy video device (0x0000)"}}, true, path));
  EXPECT_EQ(path, "/dev/video3");

  path.clear();
  const OutputResult several =
      ChooseDevice({{"/dev/video2", "OBS Virtual Camera"}, {"/dev/video3", "Other"}}, true, path);
  EXPECT_EQ(several.status, OutputStatus::kNoDevice);
  EXPECT_NE(several.message.find("/dev/video2 (\"OBS Virtual Camera\"), /dev/video3 (\"Other\")"),
            std::string::npos)
      << several.message;
  EXPECT_NE(several.message.find("--device"), std::string::npos);
  EXPECT_TRUE(path.empty());
}

TEST(ChooseDeviceTest, WithoutTheModuleTheMessageSaysHowToLoadIt) {
  std::string path;
  const OutputResult r = ChooseDevice({}, false, path);
  EXPECT_EQ(r.status, OutputStatus::kNoModule);
  EXPECT_NE(
      r.message.find("sudo modprobe v4l2loopback exclusive_caps=1 card_label=\"ZKM37 Camera\""),
      std::string::npos)
      << r.message;
  EXPECT_NE(r.message.find("v4l2loopback-dkms"), std::string::npos);
  EXPECT_EQ(ChooseDevice({}, true, path).status, OutputStatus::kNoDevice);
}

}  // namespace
}  // namespace zkm37::v4l2
