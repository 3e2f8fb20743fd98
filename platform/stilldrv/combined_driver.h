// Several still-mode drivers shown as one: their interfaces are listed one
// driver after the other, and each path is opened by the driver whose prefix
// it carries.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/stilldrv/still_driver.h"

namespace zkm37::stilldrv {

class CombinedStillDriver final : public StillDriver {
 public:
  // `prefix` is what the driver's interface paths start with.
  void Add(std::string prefix, std::unique_ptr<StillDriver> driver);

  // Null only when no driver can list its interfaces.
  std::unique_ptr<InterfaceList> ClassDevices(const Guid& interfaceClass) override;
  std::unique_ptr<DeviceFile> Open(const std::string& path, int* lastError) override;

 private:
  struct Part {
    std::string prefix;
    std::unique_ptr<StillDriver> driver;
  };
  std::vector<Part> parts_;
};

}  // namespace zkm37::stilldrv
