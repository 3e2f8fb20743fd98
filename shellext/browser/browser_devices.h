// The imaging services as the browser and the extensions it hosts see them:
// one request reaches the cameras at a time, whichever thread asks (the
// browser's camera thread, a page's button on the window's thread), and an
// erase of a camera's memory is told to the browser so that it lists the
// camera again.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "shellext/imaging/imaging_services.h"

namespace zkm37::browser {

class BrowserDevices final : public imaging::DeviceManager {
 public:
  explicit BrowserDevices(imaging::DeviceManager& devices) : devices_(devices) {}

  // Called (on the thread that erased) after a camera's items were deleted.
  void OnItemsDeleted(std::function<void()> deleted);

  HRESULT EnumDevices(std::vector<imaging::DeviceInfo>* devices) override;
  HRESULT CreateDevice(const std::string& deviceId, imaging::ItemPtr* root) override;

 private:
  struct Shared {
    std::recursive_mutex camera;
    std::mutex notifyLock;
    std::function<void()> deleted;
  };
  imaging::DeviceManager& devices_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();

  friend class SerialItem;
};

}  // namespace zkm37::browser
