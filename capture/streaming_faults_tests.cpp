// Several seconds at each of the six formats with random packet faults: every
// delivered picture must be the camera's picture, never a broken one.
//
// The camera shows one still scene without sensor noise, so every good frame
// decodes to the same picture, and a substituted frame is a copy of a good
// one. A clean camera gives the reference for each format; the faulty
// camera's pictures must match it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "capture/lifecycle.h"
#include "capture/settings_store.h"
#include "capture/testing/driver_rig.h"
#include "capture/testing/test_driver.h"
#include "capture/video_decoder.h"
#include "emulator/video/picture_source.h"
#include "platform/policy/in_process_policy.h"

namespace zkm37::capture {
namespace {

emulator::RgbImage Scene() {
  emulator::RgbImage image;
  image.Resize(640, 480);
  for (uint32_t y = 0; y < 480; ++y) {
    for (uint32_t x = 0; x < 640; ++x) {
      uint8_t* p = &image.rgb[(size_t{y} * 640 + x) * 3];
      const bool box = x / 80 % 2 == y / 80 % 2;
      p[0] = static_cast<uint8_t>(x * 255 / 639);
      p[1] = static_cast<uint8_t>(box ? 200 : 60);
      p[2] = static_cast<uint8_t>(y * 255 / 479);
    }
  }
  return image;
}

emulator::VideoCameraConfig Config(const char* script) {
  emulator::VideoCameraConfig config;
  config.noise = 0;
  config.seed = 37;
  config.picture =
      std::make_shared<emulator::StillPictures>(std::vector<emulator::RgbImage>{Scene()}, 1000000);
  return testing::WithFaults(script, std::move(config));
}

uint32_t MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  uint32_t most = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    most = std::max<uint32_t>(most, static_cast<uint32_t>(std::abs(a[i] - b[i])));
  }
  return a.size() == b.size() ? most : 255;
}

TEST(StreamingWithFaults, EveryDeliveredPictureIsTheCamerasPicture) {
  testing::TestDriver<SharedVideoDecoder> machine;  // unnamed: two cameras at once
  policy::InProcessPolicy policy;
  // No gamma curve, so the pictures can be held against the scene itself.
  ASSERT_EQ(WriteSetting(machine.registry.get(), SettingsKey::kSettings, kRowGamma, 0),
            STATUS_SUCCESS);

  testing::DriverRig clean(machine.registration, machine.clock, policy.Connect(), Config(""));
  testing::DriverRig faulty(machine.registration, machine.clock, policy.Connect(),
                            Config("random 0.002 status error\n"
                                   "random 0.002 drop\n"
                                   "random 0.001 marker 0x44\n"
                                   "random 0.001 length 17\n"));
  for (testing::DriverRig* rig : {&clean, &faulty}) {
    ASSERT_EQ(rig->Configure(), STATUS_SUCCESS);
    ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
  }

  const int64_t frameTimes[kStreamFormatCount] = {333333, 333333, 666666, 333333, 1000000, 333333};
  for (size_t format = 0; format < kStreamFormatCount; ++format) {
    const StreamFormat& f = kStreamFormats[format];
    SCOPED_TRACE(::testing::Message() << f.outputWidth << "x" << f.outputHeight);
    for (testing::DriverRig* rig : {&clean, &faulty}) {
      rig->pictures().clear();
      ASSERT_EQ(rig->Allocate(format, frameTimes[format]), STATUS_SUCCESS);
      ASSERT_EQ(rig->Start(), STATUS_SUCCESS);
      rig->ctx().lifecycle.streamIdle.set(false);
      rig->Pump(3000);
      ASSERT_EQ(rig->Stop(), STATUS_SUCCESS);
      ASSERT_EQ(rig->Free(), STATUS_SUCCESS);
    }
    ASSERT_GE(clean.pictures().size(), 10u);
    const std::vector<uint8_t>& reference = clean.pictures().front().bytes;
    for (const auto& p : clean.pictures()) ASSERT_EQ(MaxDifference(p.bytes, reference), 0u);

    // The reference is the scene, within what the compression loses.
    if (f.outputWidth == f.decodeWidth && f.outputHeight == f.decodeHeight) {
      emulator::RgbImage scaled;
      scaled.Resize(f.outputWidth, f.outputHeight);
      emulator::ScaleToCover(Scene(), scaled);
      emulator::Picture420 source;
      source.Resize(f.outputWidth, f.outputHeight);
      emulator::RgbTo420(scaled, source);
      uint64_t total = 0;
      for (size_t i = 0; i < source.y.size(); ++i) total += std::abs(source.y[i] - reference[i]);
      EXPECT_LE(total / source.y.size(), 4u);
    }

    // Faults spoil frames, but what arrives is the picture or nothing.
    EXPECT_GE(faulty.pictures().size(), clean.pictures().size() / 2);
    for (size_t i = 0; i < faulty.pictures().size(); ++i) {
      ASSERT_EQ(MaxDifference(faulty.pictures()[i].bytes, reference), 0u) << "picture " << i;
    }
    EXPECT_GT(faulty.ctx().counters.packetErrors.get(), 0u);
    EXPECT_NE(faulty.ctx().frameErrorRecord.Take().first, 0u);  // frames were spoiled
  }
}

}  // namespace
}  // namespace zkm37::capture
