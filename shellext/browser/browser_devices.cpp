#include "shellext/browser/browser_devices.h"

namespace zkm37::browser {

// An item whose every request takes the cameras' turn.
class SerialItem final : public imaging::Item {
 public:
  SerialItem(imaging::ItemPtr item, std::shared_ptr<BrowserDevices::Shared> shared)
      : item_(std::move(item)), shared_(std::move(shared)) {}

  std::string FullName() const override { return item_->FullName(); }
  std::string Name() const override { return item_->Name(); }
  uint32_t Type() const override { return item_->Type(); }
  uint64_t Size() const override { return item_->Size(); }
  bool CanTransfer() const override { return item_->CanTransfer(); }

  HRESULT EnumChildItems(std::vector<imaging::ItemPtr>* items) override {
    std::lock_guard lock(shared_->camera);
    const HRESULT r = item_->EnumChildItems(items);
    if (SUCCEEDED(r) && items) Wrap(items);
    return r;
  }
  HRESULT FindItemByName(const std::string& fullName, imaging::ItemPtr* item) override {
    std::lock_guard lock(shared_->camera);
    const HRESULT r = item_->FindItemByName(fullName, item);
    if (SUCCEEDED(r) && item && *item) *item = std::make_shared<SerialItem>(*item, shared_);
    return r;
  }
  HRESULT DeviceCommand(imaging::DeviceCommand command, imaging::ItemPtr* result) override {
    HRESULT r = E_FAIL;
    {
      std::lock_guard lock(shared_->camera);
      r = item_->DeviceCommand(command, result);
    }
    if (command == imaging::DeviceCommand::kDeleteAllItems) {
      // Told even after a failure: some items may be gone.
      std::lock_guard lock(shared_->notifyLock);
      if (shared_->deleted) shared_->deleted();
    }
    return r;
  }
  HRESULT TransferToFile(imaging::DataCallback* callback, imaging::StorageMedium* medium) override {
    std::lock_guard lock(shared_->camera);
    return item_->TransferToFile(callback, medium);
  }

 private:
  void Wrap(std::vector<imaging::ItemPtr>* items) {
    for (imaging::ItemPtr& item : *items) {
      if (item) item = std::make_shared<SerialItem>(item, shared_);
    }
  }

  imaging::ItemPtr item_;
  std::shared_ptr<BrowserDevices::Shared> shared_;
};

void BrowserDevices::OnItemsDeleted(std::function<void()> deleted) {
  std::lock_guard lock(shared_->notifyLock);
  shared_->deleted = std::move(deleted);
}

HRESULT BrowserDevices::EnumDevices(std::vector<imaging::DeviceInfo>* devices) {
  std::lock_guard lock(shared_->camera);
  return devices_.EnumDevices(devices);
}

HRESULT BrowserDevices::CreateDevice(const std::string& deviceId, imaging::ItemPtr* root) {
  std::lock_guard lock(shared_->camera);
  const HRESULT r = devices_.CreateDevice(deviceId, root);
  if (SUCCEEDED(r) && root && *root) *root = std::make_shared<SerialItem>(*root, shared_);
  return r;
}

}  // namespace zkm37::browser
