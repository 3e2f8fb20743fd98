// The bandwidth policy of one camera daemon: arbitrates isochronous USB
// bandwidth between the cameras it serves, which are each other's peers.
//
// Each camera gets its own connection (Connect) and makes the nine policy calls
// through it. What the calls mean here:
//   - InitTransferPolicy / UninitTransferPolicy: the connection joins and
//     leaves the policy (counted; init never refuses).
//   - RegisterDevice / UnregisterDevice: the camera is known to the policy as a
//     peer of the others. Unregistering also drops its grant and reservation.
//   - ReserveUSBBW(handle, amount): the camera declares its use of the bus.
//     128 is the idle figure (no isochronous bandwidth in use); 0 means it has
//     chosen an alternate setting and now holds bandwidth, "nothing to spare".
//     A camera holds a reservation from a 0 until its next non-zero amount.
//   - TotalUSBBWReservedByPeers(handle): how many other registered cameras hold
//     a reservation; 0 when none does.
//   - RequestIsoTransfer / ReleaseIsoTransfer: the grant to run isochronous
//     transfers. Refused only when the policy's limit of simultaneous grants
//     (Options::maxGrants, 0 = no limit) is reached, or when the connection has
//     not initialised the policy and registered.
//   - PolicyState: bits 0-7 registered cameras, 8-15 grants held, 16-23
//     cameras holding a reservation, 24-31 initialised connections (each
//     count capped at 255).
// Thread-safe: several cameras call it at once. Calls never block for long.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/policy/transfer_policy.h"

namespace zkm37::policy {

class InProcessPolicy {
 public:
  struct Options {
    uint32_t maxGrants = 0;  // simultaneous isochronous grants; 0 = no limit
  };

  InProcessPolicy();
  explicit InProcessPolicy(Options options);
  ~InProcessPolicy();
  InProcessPolicy(const InProcessPolicy&) = delete;
  InProcessPolicy& operator=(const InProcessPolicy&) = delete;

  // A new connection for one camera. It may outlive the policy object.
  std::unique_ptr<TransferPolicy> Connect();

  // The state word, as any connection's PolicyState reports it.
  uint32_t State() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace zkm37::policy
