#include "platform/usbcam/paced_video_device.h"

#include <gtest/gtest.h>

#include "platform/kernel/virtual_clock.h"

namespace zkm37::usbcam {
namespace {

class CountingDevice final : public usb::VideoDevice {
 public:
  std::vector<uint8_t> ConfigurationDescriptor() override { return {}; }
  usb::ControlResult Control(const usb::ControlSetup&, std::span<uint8_t>) override { return {}; }
  bool SelectAlternateSetting(uint8_t, uint8_t) override { return true; }
  void NextIsoPacket(usb::IsoPacket& packet) override {
    packet.bytes.assign(1, static_cast<uint8_t>(taken++));
  }
  uint64_t taken = 0;
};

// The emulated camera never hands out packets faster than one a millisecond,
// and a reader that has fallen far behind does not get the old ones.
TEST(PacedVideoDevice, KeepsTheCamerasPace) {
  kernel::VirtualClock clock;
  CountingDevice inner;
  PacedVideoDevice paced(clock, inner);
  usb::IsoPacket packet;
  const uint64_t start = clock.NowMs();
  for (int i = 0; i < 100; ++i) paced.NextIsoPacket(packet);
  EXPECT_EQ(inner.taken, 100u);
  EXPECT_GE(clock.NowMs() - start, 99u);
  EXPECT_LE(clock.NowMs() - start, 100u + PacedVideoDevice::kBurstMs);

  clock.SleepMs(2000);  // nobody collected packets for 2 s
  paced.NextIsoPacket(packet);
  EXPECT_GT(paced.packetsDropped(), 1000u);
  EXPECT_EQ(inner.taken, 101u);
}

TEST(PacedVideoDevice, CancelEndsTheWaitWithAnEmptyPacket) {
  kernel::VirtualClock clock;
  CountingDevice inner;
  PacedVideoDevice paced(clock, inner);
  usb::IsoPacket packet;
  paced.NextIsoPacket(packet);  // starts the pace
  paced.Cancel();
  paced.NextIsoPacket(packet);
  EXPECT_TRUE(packet.bytes.empty());
  EXPECT_EQ(inner.taken, 1u);
  paced.Resume();
  paced.NextIsoPacket(packet);
  EXPECT_EQ(packet.bytes.size(), 1u);
}

}  // namespace
}  // namespace zkm37::usbcam
