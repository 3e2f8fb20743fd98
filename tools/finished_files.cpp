#include "tools/finished_files.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files/safe_file.h"

namespace zkm37::tools {
namespace {

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

}  // namespace

Existing WhatExists(const std::string& path) {
  struct stat st {};
  // lstat looks at the name itself, so a link is reported as a link even when it leads nowhere.
  if (lstat(path.c_str(), &st) != 0) return Existing::kNothing;
  if (S_ISLNK(st.st_mode)) return Existing::kLink;
  if (S_ISREG(st.st_mode)) return Existing::kRegularFile;
  if (S_ISDIR(st.st_mode)) return Existing::kFolder;
  return Existing::kOther;
}

FileOutcome WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes, bool replace) {
  const files::FileResult r = files::WriteFile(path, bytes, {.overwrite = replace});
  return {r.ok, r.message};
}

int64_t FreeBytesBeside(const std::string& path) {
  struct statvfs fs {};
  if (statvfs(FolderOf(path).c_str(), &fs) != 0) return -1;
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

}  // namespace zkm37::tools
