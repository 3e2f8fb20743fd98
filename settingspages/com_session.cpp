#include "settingspages/com_session.h"

#include "common/property_wire.h"

namespace zkm37::settingspages {
namespace {

// Every request fails with code 1: the state without a driver connection.
class NoDriver final : public DriverAccess {
 public:
  uint32_t Request(bool, uint32_t, int32_t&) override { return kErrorNoDevice; }
};

}  // namespace

ComSession& ComSession::Instance() {
  static ComSession session;
  return session;
}

PageDevice& ComSession::AddPage() {
  if (pages_++ == 0) {
    std::unique_ptr<DriverAccess> access = opener_ ? opener_() : nullptr;
    // An opener that is unset or returns null still gives a device, whose gets then return -1 and
    // whose sets return code 1.
    if (!access) access = std::make_unique<NoDriver>();
    device_ = std::make_unique<PageDevice>(Host::kCom, std::move(access));
    SaveIfDirty();
    device_->RefreshAll();
  }
  return *device_;
}

void ComSession::RemovePage() {
  if (pages_ == 0) return;
  if (--pages_ == 0) {
    if (dirty_) device_->SetCustom(wire::CUSTOM_RELOAD, 0);
    device_.reset();
  }
}

void ComSession::SaveIfDirty() {
  if (!dirty_ || !device_) return;
  device_->SetCustom(wire::CUSTOM_SAVE, 0);
  dirty_ = false;
}

}  // namespace zkm37::settingspages
