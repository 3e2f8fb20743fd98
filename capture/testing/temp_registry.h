// The machine's registry on a temporary file, removed afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/registry/registry.h"

namespace zkm37::capture::testing {

class TempRegistry {
 public:
  TempRegistry();
  ~TempRegistry();
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;

  registry::Registry& get() { return *registry_; }
  // The number stored under `key` as `name`; nullopt when there is none.
  std::optional<uint32_t> Stored(std::string_view key, std::string_view name);

 private:
  std::filesystem::path dir_;
  std::unique_ptr<registry::SqliteRegistry> registry_;
};

}  // namespace zkm37::capture::testing
