#include "platform/files/trusted_path.h"

#include "platform/files/account_names.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zkm37::files {
namespace {

// What is wrong with one file or folder of the path; `above` is true for a
// folder above the file, where the sticky bit keeps others' hands off the
// entries they do not own.
std::string CheckOne(const std::string& path, const struct stat& st, bool above) {
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    return path + " belongs to user " + std::to_string(st.st_uid) + ", not to root or this user";
  }
  const bool sticky = above && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
  if ((st.st_mode & 022) != 0 && !sticky) {
    return path + " can be written by other users (mode " + ModeText(st.st_mode) + ")";
  }
  return {};
}

}  // namespace

std::string UntrustedBecause(const std::string& path, std::string* resolved) {
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) == nullptr) return path + ": " + std::strerror(errno);
  std::string current = real;
  if (resolved) *resolved = current;
  bool above = false;
  for (;;) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0) return current + ": " + std::strerror(errno);
    if (std::string why = CheckOne(current, st, above); !why.empty()) return why;
    if (current == "/") return {};
    const size_t slash = current.rfind('/');
    current = slash == 0 ? "/" : current.substr(0, slash);
    above = true;
  }
}

}  // namespace zkm37::files
