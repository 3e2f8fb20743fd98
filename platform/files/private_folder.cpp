#include "platform/files/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zkm37::files {

std::string TemporaryFolder() {
  if (const char* folder = std::getenv("TMPDIR"); folder && *folder) {
    struct stat info {};
    if (stat(folder, &info) == 0 && S_ISDIR(info.st_mode) && access(folder, W_OK | X_OK) == 0) {
      return folder;
    }
  }
  return "/tmp";
}

PrivateFolder::~PrivateFolder() {
  Remove();
}

FileResult PrivateFolder::Create(const std::string& parent, std::string_view prefix) {
  Remove();
  std::string pattern = JoinPath(parent, std::string(prefix) + "XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) {
    const int error = errno;
    return FileResult::Failure(error, parent + ": " + std::strerror(error));
  }
  path_ = std::move(pattern);
  return FileResult::Success();
}

void PrivateFolder::Remove() {
  if (path_.empty()) return;
  // Only this program writes in here: every entry is one of its files (a
  // folder inside is left, and then so is this one).
  if (DIR* dir = opendir(path_.c_str())) {
    const int fd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      (void)unlinkat(fd, entry->d_name, 0);
    }
    closedir(dir);
  }
  (void)rmdir(path_.c_str());
  path_.clear();
}

}  // namespace zkm37::files
