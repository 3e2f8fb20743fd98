// Output targets that tools must not damage: device nodes, a disk that is
// full, symbolic links planted by someone else. Made in a test's own folder;
// what needs root is skipped with a clear message where it is not permitted.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace zkm37::clitest {

class OutputTargets {
 public:
  explicit OutputTargets(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~OutputTargets() {
    if (mounted_) umount2(full_.c_str(), MNT_DETACH);
  }
  OutputTargets(const OutputTargets&) = delete;
  OutputTargets& operator=(const OutputTargets&) = delete;

  // A character device in the folder: "null" (1,3) swallows everything,
  // "full" (1,7) refuses every write with "No space left on device". Empty
  // with `why` set when device nodes cannot be made here.
  std::string Device(const char* name, std::string& why) const {
    const unsigned minor = std::string(name) == "full" ? 7 : 3;
    const std::filesystem::path path = dir_ / (std::string("dev-") + name);
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) {
      why = std::string("cannot make a device node (needs root): ") + std::strerror(errno);
      return {};
    }
    return path.string();
  }

  // A folder on a file system of `bytes` bytes (a tmpfs), unmounted when
  // this object goes. Empty with `why` set when it cannot be mounted here.
  std::string SmallDisk(size_t bytes, std::string& why) {
    full_ = dir_ / "small-disk";
    std::filesystem::create_directories(full_);
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", full_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why = std::string("cannot mount a small tmpfs (needs root): ") + std::strerror(errno);
      return {};
    }
    mounted_ = true;
    return full_.string();
  }

  static bool IsCharDevice(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path full_;
  bool mounted_ = false;
};

}  // namespace zkm37::clitest
