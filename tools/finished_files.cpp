/*
 * Gives output files their final names in one step, and tells what stands under a name and how
 * much room is beside it. A part goes through Create, then a writer that fills path(), then
 * PutInPlace or Discard. path_ is non-empty only while a part is held, and the destructor and the
 * other steps go by that. Failures come back as a FileOutcome with a message.
 */
#include "tools/finished_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/files/safe_file.h"

namespace zkm37::tools {
namespace {

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

FileOutcome Failed(const std::string& path, int error) {
  return {false, path + ": " + std::strerror(error)};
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

PartFile::~PartFile() {
  Discard();
}

FileOutcome PartFile::Create(const std::string& target) {
  Discard();
  files::OutputFile file;
  const std::string name = std::filesystem::path(target).filename().string();
  if (auto r = file.OpenUnique(FolderOf(target), "." + name + ".", ".part"); !r) {
    return {false, r.message};
  }
  if (auto r = file.Commit(); !r) return {false, r.message};
  // Set only after Commit has succeeded, so Discard has nothing to remove after a failed Create.
  path_ = file.path();
  target_ = target;
  return {};
}

FileOutcome PartFile::PutInPlace(bool replace) {
  if (path_.empty()) return {false, target_ + ": nothing to put in place"};
  // A link is never replaced: what it leads to stays as it is, and so does
  // the link.
  if (WhatExists(target_) == Existing::kLink) {
    Discard();
    return {false, target_ + ": is a symbolic link; not written through"};
  }
  // Part and target share a folder, so the rename stays within one file system and happens in one
  // step. With RENAME_NOREPLACE it fails if the target exists.
  int r = renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(),
                    replace ? 0u : static_cast<unsigned>(RENAME_NOREPLACE));
  if (r != 0 && errno == EINVAL && !replace) {
    // A file system without the no-replace rename: a hard link cannot replace either.
    r = link(path_.c_str(), target_.c_str());
    if (r == 0) unlink(path_.c_str());
  }
  if (r != 0) {
    // Saved first, because the removals in Discard may change errno.
    const int error = errno;
    Discard();
    return Failed(target_, error);
  }
  (void)files::RemoveOwnFile(path_ + ".tmp");  // a converting writer's leftover, if any
  path_.clear();
  return {};
}

void PartFile::Discard() {
  if (path_.empty()) return;
  (void)files::RemoveOwnFile(path_ + ".tmp");
  (void)files::RemoveOwnFile(path_);
  path_.clear();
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
