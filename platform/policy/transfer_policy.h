// The bandwidth policy: the outside arbiter of isochronous USB bandwidth
// between the cameras registered with it (its peers).
//
// These are the nine calls the driver makes, one object per camera (the calls
// without a handle act for the camera that owns the object). What the policy
// does inside, what the amounts mean to it and what its state word holds are
// the policy's business; the driver relies only on this:
//   - InitTransferPolicy and RequestIsoTransfer answer false to refuse;
//   - RegisterDevice returns the handle the other calls take;
//   - TotalUSBBWReservedByPeers is 0 when no other registered camera holds a
//     reservation and non-zero otherwise.
//
// Order per camera: init, register, reserve 128 at initialisation; for each
// capture run request, peers, reserve 0, then at release reserve 128 and
// release; at removal release (if held), uninit, unregister.
#pragma once

#include <cstdint>

namespace zkm37::policy {

using PolicyHandle = uint32_t;

// The amounts the driver reserves: 128 while it holds no stream, 0 once an
// alternate setting has been chosen for a stream.
inline constexpr uint32_t kReserveIdle = 128;
inline constexpr uint32_t kReserveStreaming = 0;

class TransferPolicy {
 public:
  virtual ~TransferPolicy() = default;

  virtual bool InitTransferPolicy() = 0;
  virtual PolicyHandle RegisterDevice() = 0;
  virtual void ReserveUSBBW(PolicyHandle handle, uint32_t amount) = 0;
  virtual uint32_t TotalUSBBWReservedByPeers(PolicyHandle handle) = 0;
  virtual bool RequestIsoTransfer() = 0;
  virtual void ReleaseIsoTransfer() = 0;
  virtual uint32_t PolicyState() = 0;
  virtual void UninitTransferPolicy() = 0;
  virtual void UnregisterDevice(PolicyHandle handle) = 0;
};

}  // namespace zkm37::policy
