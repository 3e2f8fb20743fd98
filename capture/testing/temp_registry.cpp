/*
 * Opens a database file in a folder of its own and deletes the folder on destruction; failing to
 * open ends the test process.
 */
#include "capture/testing/temp_registry.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zkm37::capture::testing {

TempRegistry::TempRegistry() {
  static std::atomic<unsigned> serial{0};
  // The process id keeps parallel test programs apart, and the serial keeps registries within one
  // process apart.
  dir_ = std::filesystem::temp_directory_path() /
         ("zkm37-capture-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
  // Clears what an earlier process with the same id may have left.
  std::filesystem::remove_all(dir_);
  std::string why;
  registry_ = registry::SqliteRegistry::Open((dir_ / "registry.db").string(), &why);
  if (!registry_) {
    std::fprintf(stderr, "cannot open a temporary registry: %s\n", why.c_str());
    std::abort();
  }
}

std::optional<uint32_t> TempRegistry::Stored(std::string_view key, std::string_view name) {
  uint32_t value = 0;
  if (registry_->QueryDword(key, name, value) != registry::RegResult::kOk) return std::nullopt;
  return value;
}

TempRegistry::~TempRegistry() {
  // The registry is destroyed before its file is deleted.
  registry_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace zkm37::capture::testing
