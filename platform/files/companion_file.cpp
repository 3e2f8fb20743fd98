/*
 * Finds the running program's folder through /proc/self/exe and looks for a companion file there,
 * then under ZKM37_COMPANION_DIR relative to it.
 */
#include "platform/files/companion_file.h"

#include <filesystem>
#include <system_error>

#ifndef ZKM37_COMPANION_DIR
#define ZKM37_COMPANION_DIR "."
#endif

namespace zkm37::files {

std::string CompanionFile(std::string_view name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the current directory stands in.
  const fs::path folder = ec ? fs::path(".") : self.parent_path();
  const fs::path beside = folder / name;
  if (fs::is_regular_file(beside, ec)) return beside.string();
  return (folder / ZKM37_COMPANION_DIR / name).lexically_normal().string();
}

}  // namespace zkm37::files
