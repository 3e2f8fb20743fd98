/*
 * Keeps one table of cameras, grants and reservations, and lets each connection change only its
 * own entries. The policy object and its connections share that table through a shared_ptr, so it
 * lives until the last of them is gone. Every operation holds the one mutex from start to finish,
 * which makes each check and the change that follows it a single step. A grant needs an
 * initialised connection with a registered device, and destroying a connection removes whatever it
 * left behind.
 */
#include "platform/policy/in_process_policy.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace zkm37::policy {

struct InProcessPolicy::Shared {
  struct Device {
    uint64_t connection = 0;  // the connection that registered it
    bool reserving = false;   // holds a reservation (declared 0)
    bool granted = false;
  };

  explicit Shared(Options o) : options(o) {}

  // The caller must hold the mutex, which is not recursive. Two registered cameras, one of them
  // granted and reserving, on two initialised connections give 0x02010102.
  uint32_t StateLocked() const {
    uint32_t grants = 0;
    uint32_t reserving = 0;
    for (const auto& [handle, device] : devices) {
      grants += device.granted ? 1 : 0;
      reserving += device.reserving ? 1 : 0;
    }
    // Capping at 255 keeps a large count from spilling into the neighbouring byte.
    auto byte = [](size_t n) { return static_cast<uint32_t>(std::min<size_t>(n, 255)); };
    return byte(devices.size()) | byte(grants) << 8 | byte(reserving) << 16 |
           byte(initialised) << 24;
  }

  const Options options;
  mutable std::mutex mutex;
  std::map<PolicyHandle, Device> devices;
  // Handles start at 1, leaving 0 free to mean that a connection has no current device.
  PolicyHandle nextHandle = 1;
  uint64_t nextConnection = 1;
  size_t initialised = 0;
};

namespace {

class Connection final : public TransferPolicy {
 public:
  explicit Connection(std::shared_ptr<InProcessPolicy::Shared> shared)
      : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    id_ = shared_->nextConnection++;
  }

  ~Connection() override {
    std::lock_guard lock(shared_->mutex);
    if (initialised_) --shared_->initialised;
    // This goes by connection id rather than handle_, so it also removes devices registered before
    // the latest one.
    std::erase_if(shared_->devices, [this](const auto& entry) { return Mine(entry.second); });
  }

  bool InitTransferPolicy() override {
    std::lock_guard lock(shared_->mutex);
    // The flag makes repeated calls count once, so the shared total stays a number of connections
    // and the destructor subtracts the right amount.
    if (!initialised_) {
      initialised_ = true;
      ++shared_->initialised;
    }
    return true;
  }

  PolicyHandle RegisterDevice() override {
    std::lock_guard lock(shared_->mutex);
    const PolicyHandle handle = shared_->nextHandle++;
    shared_->devices[handle].connection = id_;
    // A second registration makes the new device the one that grants apply to; the earlier one
    // stays in the table.
    handle_ = handle;
    return handle;
  }

  void ReserveUSBBW(PolicyHandle handle, uint32_t amount) override {
    std::lock_guard lock(shared_->mutex);
    // A handle that is unknown or belongs to another connection is ignored.
    if (auto* device = MyDevice(handle)) device->reserving = amount == 0;
  }

  uint32_t TotalUSBBWReservedByPeers(PolicyHandle handle) override {
    std::lock_guard lock(shared_->mutex);
    uint32_t peers = 0;
    for (const auto& [other, device] : shared_->devices) {
      // This counts cameras, not amounts, and skips the given handle so that a camera never sees
      // itself as a peer.
      if (other != handle && device.reserving) ++peers;
    }
    return peers;
  }

  bool RequestIsoTransfer() override {
    std::lock_guard lock(shared_->mutex);
    auto* device = initialised_ ? MyDevice(handle_) : nullptr;
    if (device == nullptr) return false;
    // A holder must succeed before the limit is checked, or with maxGrants 1 its own grant would
    // refuse it.
    if (device->granted) return true;
    if (shared_->options.maxGrants != 0) {
      const auto grants = std::count_if(shared_->devices.begin(), shared_->devices.end(),
                                        [](const auto& entry) { return entry.second.granted; });
      if (static_cast<uint32_t>(grants) >= shared_->options.maxGrants) return false;
    }
    device->granted = true;
    return true;
  }

  void ReleaseIsoTransfer() override {
    std::lock_guard lock(shared_->mutex);
    if (auto* device = MyDevice(handle_)) device->granted = false;
  }

  uint32_t PolicyState() override {
    std::lock_guard lock(shared_->mutex);
    return shared_->StateLocked();
  }

  void UninitTransferPolicy() override {
    std::lock_guard lock(shared_->mutex);
    // Only the initialised count changes here. Devices and grants stay, so a grant can still be
    // released afterwards, but a new request is refused.
    if (initialised_) {
      initialised_ = false;
      --shared_->initialised;
    }
  }

  void UnregisterDevice(PolicyHandle handle) override {
    std::lock_guard lock(shared_->mutex);
    // Erasing the entry drops its grant and reservation too, since both are stored in it.
    if (MyDevice(handle) != nullptr) shared_->devices.erase(handle);
    if (handle == handle_) handle_ = 0;
  }

 private:
  bool Mine(const InProcessPolicy::Shared::Device& device) const {
    return device.connection == id_;
  }
  // The device behind a handle, if this connection registered it.
  InProcessPolicy::Shared::Device* MyDevice(PolicyHandle handle) {
    auto it = shared_->devices.find(handle);
    return it != shared_->devices.end() && Mine(it->second) ? &it->second : nullptr;
  }

  std::shared_ptr<InProcessPolicy::Shared> shared_;
  uint64_t id_ = 0;
  PolicyHandle handle_ = 0;  // the last device this connection registered
  bool initialised_ = false;
};

}  // namespace

InProcessPolicy::InProcessPolicy() : InProcessPolicy(Options{}) {}

InProcessPolicy::InProcessPolicy(Options options) : shared_(std::make_shared<Shared>(options)) {}

InProcessPolicy::~InProcessPolicy() = default;

std::unique_ptr<TransferPolicy> InProcessPolicy::Connect() {
  return std::make_unique<Connection>(shared_);
}

uint32_t InProcessPolicy::State() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->StateLocked();
}

}  // namespace zkm37::policy
