#include "platform/policy/in_process_policy.h"

#include <gtest/gtest.h>

namespace zkm37::policy {
namespace {

// A camera as the driver drives its policy connection.
struct Camera {
  explicit Camera(InProcessPolicy& policy) : link(policy.Connect()) {
    EXPECT_TRUE(link->InitTransferPolicy());
    handle = link->RegisterDevice();
    link->ReserveUSBBW(handle, kReserveIdle);
  }
  // Bandwidth allocation: grant, peers, then the chosen setting is declared.
  uint32_t Allocate() {
    if (!link->RequestIsoTransfer()) return UINT32_MAX;
    const uint32_t peers = link->TotalUSBBWReservedByPeers(handle);
    link->ReserveUSBBW(handle, kReserveStreaming);
    return peers;
  }
  void Release() {
    link->ReserveUSBBW(handle, kReserveIdle);
    link->ReleaseIsoTransfer();
  }
  void Remove() {
    link->ReleaseIsoTransfer();
    link->UninitTransferPolicy();
    link->UnregisterDevice(handle);
  }

  std::unique_ptr<TransferPolicy> link;
  PolicyHandle handle = 0;
};

uint32_t Registered(uint32_t state) {
  return state & 0xFF;
}
uint32_t Grants(uint32_t state) {
  return (state >> 8) & 0xFF;
}
uint32_t Reserving(uint32_t state) {
  return (state >> 16) & 0xFF;
}
uint32_t Initialised(uint32_t state) {
  return state >> 24;
}

TEST(InProcessPolicyTest, PeersCountOnlyOtherCamerasThatHoldBandwidth) {
  InProcessPolicy policy;
  Camera a(policy);
  Camera b(policy);
  EXPECT_NE(a.handle, b.handle);
  EXPECT_EQ(a.link->TotalUSBBWReservedByPeers(a.handle), 0u);  // b is idle

  EXPECT_EQ(a.Allocate(), 0u);  // alone on the bus
  EXPECT_NE(b.Allocate(), 0u);  // a streams: b backs off
  EXPECT_NE(a.link->TotalUSBBWReservedByPeers(a.handle), 0u);
  uint32_t state = a.link->PolicyState();
  EXPECT_EQ(Registered(state), 2u);
  EXPECT_EQ(Grants(state), 2u);
  EXPECT_EQ(Reserving(state), 2u);
  EXPECT_EQ(Initialised(state), 2u);

  a.Release();
  EXPECT_EQ(b.link->TotalUSBBWReservedByPeers(b.handle), 0u);
  a.Remove();
  state = policy.State();
  EXPECT_EQ(Registered(state), 1u);
  EXPECT_EQ(Grants(state), 1u);
  EXPECT_EQ(Initialised(state), 1u);
}

TEST(InProcessPolicyTest, GrantLimitRefusesUntilAGrantIsReleased) {
  InProcessPolicy policy(InProcessPolicy::Options{1});
  Camera a(policy);
  Camera b(policy);
  EXPECT_TRUE(a.link->RequestIsoTransfer());
  EXPECT_TRUE(a.link->RequestIsoTransfer());  // a held grant is not counted twice
  EXPECT_FALSE(b.link->RequestIsoTransfer());
  a.Release();
  EXPECT_TRUE(b.link->RequestIsoTransfer());

  // A connection that never initialised or registered gets no grant.
  auto stranger = policy.Connect();
  EXPECT_FALSE(stranger->RequestIsoTransfer());
  EXPECT_TRUE(stranger->InitTransferPolicy());
  EXPECT_FALSE(stranger->RequestIsoTransfer());
}

TEST(InProcessPolicyTest, CamerasCannotTouchEachOthersDevicesAndLeavingCleansUp) {
  InProcessPolicy policy;
  Camera a(policy);
  {
    Camera b(policy);
    ASSERT_EQ(b.Allocate(), 0u);
    // a cannot release or unregister what b registered.
    a.link->ReserveUSBBW(b.handle, kReserveIdle);
    a.link->UnregisterDevice(b.handle);
    EXPECT_EQ(a.link->TotalUSBBWReservedByPeers(a.handle), 1u);
  }
  // b's connection went away without unregistering: its grant and
  // reservation went with it.
  EXPECT_EQ(a.link->TotalUSBBWReservedByPeers(a.handle), 0u);
  const uint32_t state = policy.State();
  EXPECT_EQ(Registered(state), 1u);
  EXPECT_EQ(Grants(state), 0u);
  EXPECT_EQ(Initialised(state), 1u);
}

}  // namespace
}  // namespace zkm37::policy
