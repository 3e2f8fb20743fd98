/*
 * Makes a uniquely named folder, opens a device namespace in it, and removes both on destruction.
 */
#include "capture/testing/temp_namespace.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zkm37::capture::testing {

TempNamespace::TempNamespace() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zkm37-names-XXXXXX").string();
  // `mkdtemp` replaces the XXXXXX in place, so `pattern` then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("cannot make a folder for the device namespace");
    std::abort();
  }
  dir_ = pattern;
  names_ = devices::DeviceNamespace::Create(dir_.string(), nullptr);
}

TempNamespace::~TempNamespace() {
  // The namespace is destroyed before the folder it works in.
  names_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace zkm37::capture::testing
