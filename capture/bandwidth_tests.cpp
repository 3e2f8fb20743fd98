// Alternate-setting choice and the policy calls around it, against a camera
// stand-in whose bus refuses settings on demand.
#include "capture/bandwidth.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "capture/diagnostics.h"
#include "capture/lifecycle.h"
#include "capture/settings_store.h"
#include "capture/testing/recording_policy.h"
#include "capture/testing/test_driver.h"
#include "capture/testing/video_formats.h"
#include "common/testing/log_capture.h"
#include "emulator/video/video_camera.h"

namespace zkm37::capture {
namespace {

using Strings = std::vector<std::string>;

constexpr size_t k160 = 0, k352 = 4, k640 = 5;
constexpr int64_t k30Fps = 333333, k15Fps = 666666, k10Fps = 1000000, k2Fps = 5000000;

TEST(AltSettingTable, WalksTheCamerasDescriptor) {
  AltSettingTable table;
  BuildAltSettingTable(table, emulator::BuildConfigurationDescriptor(emulator::kPacketSizes));
  EXPECT_EQ(table.packetSize, emulator::kPacketSizes);
  EXPECT_EQ(table.lowestAlt, 1u);
  EXPECT_EQ(table.highestAlt, 7u);
}

TEST(AltSettingTable, StopsWhereInterfaceZeroEnds) {
  // Config; interface 1 (skipped); interface 0 alt 1 with a 200-byte
  // endpoint; alt 2 followed by a class descriptor (no endpoint); alt 9 (out
  // of range); alt 3 with an endpoint; then interface 0 alt 4 after a second
  // endpoint, which ends the walk.
  std::vector<uint8_t> d = {9, 2, 0, 0, 1, 1, 0, 0x80, 250};
  auto add = [&d](std::initializer_list<uint8_t> bytes) { d.insert(d.end(), bytes); };
  add({9, 4, 1, 0, 1, 0xFF, 0, 0, 0});
  add({9, 4, 0, 1, 1, 0xFF, 0, 0, 0});
  add({7, 5, 0x81, 5, 200, 0, 1});
  add({9, 4, 0, 2, 0, 0xFF, 0, 0, 0});
  add({9, 4, 0, 9, 1, 0xFF, 0, 0, 0});
  add({7, 5, 0x81, 5, 0x00, 0x02, 1});
  add({9, 4, 0, 3, 1, 0xFF, 0, 0, 0});
  add({7, 5, 0x81, 5, 0x00, 0x03, 1});
  add({7, 5, 0x82, 5, 0x00, 0x04, 1});
  add({9, 4, 0, 4, 1, 0xFF, 0, 0, 0});
  add({7, 5, 0x81, 5, 0x00, 0x04, 1});
  d[2] = static_cast<uint8_t>(d.size());

  AltSettingTable table;
  table.packetSize[4] = 4444;  // not reached: keeps its earlier value
  BuildAltSettingTable(table, d);
  EXPECT_EQ(table.packetSize[1], 200);
  EXPECT_EQ(table.packetSize[2], 0);
  EXPECT_EQ(table.packetSize[3], 0x300);
  EXPECT_EQ(table.packetSize[4], 4444);
  EXPECT_EQ(table.lowestAlt, 1u);
  EXPECT_EQ(table.highestAlt, 3u);

  // The total length cuts the walk after alt 1's endpoint.
  d[2] = 9 + 9 + 9 + 7;
  BuildAltSettingTable(table, d);
  EXPECT_EQ(table.highestAlt, 1u);
}

TEST(AltSettingTable, BrokenDescriptorsReadNothingOutside) {
  AltSettingTable table;
  const std::vector<std::vector<uint8_t>> cases = {
      {},
      {9, 2},
      {9, 2, 0xFF, 0xFF, 1, 1, 0, 0x80, 250, 0},           // zero-length descriptor
      {9, 2, 0xFF, 0xFF, 1, 1, 0, 0x80, 250, 9, 4, 0, 1},  // interface cut short
      {9, 2, 0xFF, 0xFF, 1, 1, 0, 0x80, 250, 9, 4, 0, 1, 1, 0xFF, 0, 0, 0, 7, 5, 0x81},
  };
  for (const auto& d : cases) {
    BuildAltSettingTable(table, d);
    EXPECT_EQ(table.highestAlt, 0u) << d.size();
  }
}

TEST(ChooseNeededAlt, FollowsNeedAndCap) {
  AltSettingTable table;
  BuildAltSettingTable(table, emulator::BuildConfigurationDescriptor(emulator::kPacketSizes));
  struct Case {
    size_t format;
    int64_t frameTime;
    uint32_t cap;
    uint32_t estimate, need, alt;
  };
  const Case cases[] = {
      {k640, k30Fps, 1024, 133565, 4006, 7}, {k160, k15Fps, 1024, 13653, 204, 2},
      {k160, k15Fps, 128, 13653, 204, 1},    {k352, k10Fps, 1024, 50688, 506, 3},
      {k160, k2Fps, 1024, 13653, 54, 1},  // 2 fps budgets for 4
  };
  for (const Case& c : cases) {
    const StreamFormat& f = kStreamFormats[c.format];
    const uint32_t need = BandwidthNeed(f, FramesPerSecond(c.frameTime));
    EXPECT_EQ(FrameEstimate(f), c.estimate);
    EXPECT_EQ(need, c.need);
    EXPECT_EQ(ChooseNeededAlt(table, std::min(need, c.cap), c.cap), c.alt) << f.outputWidth;
  }
  // An unconfigured table: both bounds 0.
  EXPECT_EQ(ChooseNeededAlt(AltSettingTable{}, 4006, 1024), 1u);
}

TEST(FramesPerSecond, ClampsTheRequestedRate) {
  EXPECT_EQ(FramesPerSecond(0), 30u);
  EXPECT_EQ(FramesPerSecond(9), 30u);
  EXPECT_EQ(FramesPerSecond(100000), 30u);  // 100 fps asked
  EXPECT_EQ(FramesPerSecond(k15Fps), 15u);
  EXPECT_EQ(FramesPerSecond(20000000), 1u);                    // 0.5 fps asked
  EXPECT_EQ(FramesPerSecond(int64_t{1} << 32 | 333333), 30u);  // low 32 bits only
}

class AllocateBandwidthTest : public ::testing::Test, protected testing::RecordingDevice {
 protected:
  void SetUp() override {
    iface_.pipeCount = 1;
    ctx.bandwidth.policy = &policy_;
    ctx.bandwidth.policyStarted = true;  // as after initialisation
    descriptor_ = emulator::BuildConfigurationDescriptor(emulator::kPacketSizes);
    ASSERT_EQ(ConfigureCamera(ctx, &iface_, descriptor_, &dataPipe_, &syncPipe_), STATUS_SUCCESS);
  }

  NTSTATUS Allocate(size_t format, int64_t frameTime) {
    camera.altSelections.clear();
    policy_.calls.clear();
    return AllocateBandwidth(ctx, testing::OfferedFormat(format, frameTime), rawLength_);
  }

  testing::RecordingPolicy policy_;
  InterfaceDescription iface_;
  std::vector<uint8_t> descriptor_;
  int dataPipe_ = 5, syncPipe_ = 5;
  uint32_t rawLength_ = 99;
};

TEST_F(AllocateBandwidthTest, ChoosesTheNeededSettingWithoutPeers) {
  EXPECT_EQ(dataPipe_, 0);
  EXPECT_EQ(syncPipe_, -1);
  ASSERT_EQ(Allocate(k640, k30Fps), STATUS_SUCCESS);
  EXPECT_EQ(camera.altSelections, std::vector<uint8_t>{7});
  EXPECT_EQ(policy_.calls, (Strings{"request", "peers", "reserve 0"}));
  EXPECT_EQ(rawLength_, 1023u + 3 * 133565 / 2 + 15);
  EXPECT_EQ(ctx.stream.maxPacketSize, 1023u);
  EXPECT_EQ(ctx.bandwidth.allocations.get(), 1u);
  EXPECT_TRUE(ctx.bandwidth.grant);

  // The bus refuses 2 and 1 for a 352 x 288 stream at 10 fps: needed 3, and
  // the size allows nothing below 2.
  camera.altRefused[3] = true;
  camera.altRefused[2] = true;
  EXPECT_EQ(Allocate(k352, k10Fps), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(camera.altSelections, (std::vector<uint8_t>{3, 2}));
  EXPECT_EQ(rawLength_, 0u);
  EXPECT_EQ(policy_.calls, (Strings{"request", "peers"}));  // nothing reserved
}

TEST_F(AllocateBandwidthTest, PeersMakeItProbeAndBackOff) {
  policy_.peersAnswer = 1;

  // The bus accepts 7: r = 7 - 1 = 6, then the need (7) leaves 6.
  ASSERT_EQ(Allocate(k640, k30Fps), STATUS_SUCCESS);
  EXPECT_EQ(camera.altSelections, (std::vector<uint8_t>{7, 0, 6}));

  // The bus accepts 5 at most: r = 4, the lowest the size allows.
  camera.altRefused[7] = camera.altRefused[6] = true;
  ASSERT_EQ(Allocate(k640, k30Fps), STATUS_SUCCESS);
  EXPECT_EQ(camera.altSelections, (std::vector<uint8_t>{7, 6, 5, 0, 4}));

  // A back-off of 9 wraps below 0: the need (2) is where the search starts.
  registry.get().WriteDword(kProductKey, kBackOffBwAllocValue, 9);
  camera.altRefused = {};
  ASSERT_EQ(Allocate(k160, k15Fps), STATUS_SUCCESS);
  EXPECT_EQ(camera.altSelections, (std::vector<uint8_t>{7, 0, 2}));

  // Back-off 0 with peers: no probe, no step.
  registry.get().WriteDword(kProductKey, kBackOffBwAllocValue, 0);
  ASSERT_EQ(Allocate(k640, k30Fps), STATUS_SUCCESS);
  EXPECT_EQ(camera.altSelections, std::vector<uint8_t>{7});
}

// What the stream got, a back-off and a refusal are logged, and say why.
TEST_F(AllocateBandwidthTest, SettingsAndBackOffsAreLogged) {
  using log::Category;
  using log::Severity;
  using Lines = std::vector<log::testing::CapturedLine>;
  log::testing::LogCapture log;
  const auto bandwidth = [](Severity severity, const char* text) {
    return log::testing::CapturedLine{Category::kBandwidth, severity, text};
  };

  ASSERT_EQ(Allocate(k640, k30Fps), STATUS_SUCCESS);
  EXPECT_EQ(log.Take(),
            (Lines{bandwidth(Severity::kInfo,
                             "alternate setting 7 (1023-byte packets) for 640x480 at 30 fps")}));

  // With a peer the bus grants 5 at most; one step back gives 4.
  policy_.peersAnswer = 1;
  camera.altRefused[7] = camera.altRefused[6] = true;
  ASSERT_EQ(Allocate(k640, k30Fps), STATUS_SUCCESS);
  EXPECT_EQ(log.Take(), (Lines{bandwidth(Severity::kInfo,
                                         "other cameras hold bandwidth: the bus grants "
                                         "alternate setting 5 at most; backing off 1 from it"),
                               bandwidth(Severity::kNotice,
                                         "backed off to alternate setting 4 (640-byte packets) "
                                         "where 640x480 at 30 fps wants 7")}));

  // The step leaves 3, below what 640 x 480 needs.
  camera.altRefused[5] = true;
  EXPECT_EQ(Allocate(k640, k30Fps), STATUS_INSUFFICIENT_RESOURCES);
  const Lines refused = log.Take();
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[1], bandwidth(Severity::kWarning,
                                  "backing off leaves alternate setting 3, below the 4 that "
                                  "640x480 needs"));

  // Nothing granted to the probe at all.
  camera.altRefused = {false, true, true, true, true, true, true, true, true};
  EXPECT_EQ(Allocate(k160, k30Fps), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(
      log.Take(),
      (Lines{bandwidth(Severity::kWarning,
                       "other cameras hold bandwidth and the bus grants this one no setting")}));
}

TEST_F(AllocateBandwidthTest, FailuresLeaveNothingSelected) {
  // The bus grants nothing at all to the probe.
  policy_.peersAnswer = 1;
  camera.altRefused = {false, true, true, true, true, true, true, true, true};
  EXPECT_EQ(Allocate(k160, k30Fps), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(camera.altSelections, (std::vector<uint8_t>{7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(rawLength_, 0u);

  // The probe finds only 4 for a 640 x 480 stream: backed off to 3, below the
  // size's lowest setting, so no setting is tried.
  camera.altRefused = {false, false, false, false, false, true, true, true, true};
  EXPECT_EQ(Allocate(k640, k30Fps), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(camera.altSelections, (std::vector<uint8_t>{7, 6, 5, 4, 0}));

  // A refused grant.
  policy_.grantAnswer = false;
  EXPECT_EQ(Allocate(k160, k30Fps), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(policy_.calls, Strings{"request"});
  EXPECT_FALSE(ctx.bandwidth.grant);
}

// A packet cap below the lowest setting a size may use fails the allocation
// whatever the bus grants; the shortfall names both sizes.
TEST_F(AllocateBandwidthTest, APacketCapBelowTheSizesLowestSettingIsNamed) {
  const struct {
    size_t format;
    uint32_t cap;
    std::optional<uint32_t> smallest;  // the shortfall's packet, if any
  } cases[] = {
      {k640, 128, 640}, {k640, 639, 640},          {k640, 640, std::nullopt},
      {k352, 128, 384}, {k160, 128, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format << " cap " << c.cap);
    const auto shortfall = FindPacketCapShortfall(driver.altTable, kStreamFormats[c.format], c.cap);
    ASSERT_EQ(shortfall.has_value(), c.smallest.has_value());
    if (shortfall) {
      EXPECT_EQ(shortfall->cap, c.cap);
      EXPECT_EQ(shortfall->smallestPacket, *c.smallest);
    }
    ASSERT_EQ(WriteSetting(registry.get(), SettingsKey::kSettings, kRowMaxPacketSize, c.cap),
              STATUS_SUCCESS);
    EXPECT_EQ(NT_SUCCESS(Allocate(c.format, k30Fps)), !shortfall);
  }
}

TEST_F(AllocateBandwidthTest, FreeReleasesOnlyAHeldGrant) {
  ASSERT_EQ(Allocate(k160, k30Fps), STATUS_SUCCESS);
  EXPECT_EQ(StatusWordA(ctx) >> 2 & 0x3FF, 512u);  // setting 3
  ctx.frames.packetClock.set(777);
  policy_.calls.clear();
  camera.altSelections.clear();
  EXPECT_EQ(FreeBandwidth(ctx), STATUS_SUCCESS);
  EXPECT_EQ(ctx.deviceState.get(), StateBandwidthFreed);
  EXPECT_EQ(policy_.calls, (Strings{"reserve 128", "release"}));
  EXPECT_EQ(camera.altSelections, std::vector<uint8_t>{0});
  EXPECT_EQ(ReadProductValue(registry.get(), kCurrentMsClockValue), 0u);  // no FER: cleared
  // The status word reports the pipe as it is now: setting 0 has no packets.
  EXPECT_EQ(StatusWordB(ctx) >> 9 & 0x7F, 0u);
  EXPECT_EQ(StatusWordA(ctx) >> 2 & 0x3FF, 0u);

  policy_.calls.clear();
  camera.altSelections.clear();
  ctx.deviceState.set(StateExiting);
  EXPECT_EQ(FreeBandwidth(ctx), STATUS_SUCCESS);
  EXPECT_EQ(ctx.deviceState.get(), StateExiting);
  EXPECT_EQ(policy_.calls, Strings{"reserve 128"});
  EXPECT_TRUE(camera.altSelections.empty());  // already at 0
}

}  // namespace
}  // namespace zkm37::capture
