// The machine's registry on a temporary file, removed afterwards.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/registry/registry.h"

namespace zkm37::capture::testing {

class TempRegistry {
 public:
  TempRegistry();
  ~TempRegistry();
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;

  registry::Registry& get() { return *registry_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<registry::SqliteRegistry> registry_;
};

}  // namespace zkm37::capture::testing
