/*
 * Notes a policy call in `calls`, then lets the inner connection answer or falls back on the
 * preset answers. Noting comes first, so the entries stand in the order in which the calls
 * arrived.
 */
#include "capture/testing/recording_policy.h"

namespace zkm37::capture::testing {

bool RecordingPolicy::InitTransferPolicy() {
  calls.push_back("init");
  return inner_ ? inner_->InitTransferPolicy() : initAnswer;
}
PolicyHandle RecordingPolicy::RegisterDevice() {
  calls.push_back("register");
  // Without an inner policy the handle is a fixed 7, the same for each registration.
  return inner_ ? inner_->RegisterDevice() : 7;
}
void RecordingPolicy::ReserveUSBBW(PolicyHandle handle, uint32_t amount) {
  calls.push_back("reserve " + std::to_string(amount));
  if (inner_) inner_->ReserveUSBBW(handle, amount);
}
uint32_t RecordingPolicy::TotalUSBBWReservedByPeers(PolicyHandle handle) {
  calls.push_back("peers");
  return inner_ ? inner_->TotalUSBBWReservedByPeers(handle) : peersAnswer;
}
bool RecordingPolicy::RequestIsoTransfer() {
  calls.push_back("request");
  return inner_ ? inner_->RequestIsoTransfer() : grantAnswer;
}
void RecordingPolicy::ReleaseIsoTransfer() {
  calls.push_back("release");
  if (inner_) inner_->ReleaseIsoTransfer();
}
uint32_t RecordingPolicy::PolicyState() {
  // Reading the state adds no entry, so polling it does not disturb an expected sequence.
  return inner_ ? inner_->PolicyState() : stateAnswer;
}
void RecordingPolicy::UninitTransferPolicy() {
  calls.push_back("uninit");
  if (inner_) inner_->UninitTransferPolicy();
}
void RecordingPolicy::UnregisterDevice(PolicyHandle handle) {
  calls.push_back("unregister");
  if (inner_) inner_->UnregisterDevice(handle);
}

}  // namespace zkm37::capture::testing
