// A device namespace in a fresh folder, removed afterwards.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/devices/device_namespace.h"

namespace zkm37::capture::testing {

class TempNamespace {
 public:
  TempNamespace();
  ~TempNamespace();
  TempNamespace(const TempNamespace&) = delete;
  TempNamespace& operator=(const TempNamespace&) = delete;

  devices::DeviceNamespace& get() { return *names_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<devices::DeviceNamespace> names_;
};

}  // namespace zkm37::capture::testing
