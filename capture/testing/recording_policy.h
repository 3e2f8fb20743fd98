// A bandwidth policy connection that notes every call before passing it to a
// real policy connection (or answering alone when there is none).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/transfer_policy.h"

namespace zkm37::capture::testing {

class RecordingPolicy final : public TransferPolicy {
 public:
  explicit RecordingPolicy(std::unique_ptr<TransferPolicy> inner = nullptr)
      : inner_(std::move(inner)) {}

  bool InitTransferPolicy() override;
  PolicyHandle RegisterDevice() override;
  void ReserveUSBBW(PolicyHandle handle, uint32_t amount) override;
  uint32_t TotalUSBBWReservedByPeers(PolicyHandle handle) override;
  bool RequestIsoTransfer() override;
  void ReleaseIsoTransfer() override;
  uint32_t PolicyState() override;
  void UninitTransferPolicy() override;
  void UnregisterDevice(PolicyHandle handle) override;

  // "init", "register", "reserve 128", "peers", "request", "release", ...
  std::vector<std::string> calls;
  // Answers when there is no inner policy.
  bool initAnswer = true;
  bool grantAnswer = true;
  uint32_t peersAnswer = 0;
  uint32_t stateAnswer = 0;

 private:
  std::unique_ptr<TransferPolicy> inner_;
};

}  // namespace zkm37::capture::testing
