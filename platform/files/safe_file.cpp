#include "platform/files/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace zkm37::files {
namespace {

FileResult Errno(const std::string& path, int error) {
  return FileResult::Failure(error, path + ": " + std::strerror(error));
}

std::string RandomSuffix() {
  uint8_t bytes[6] = {};
  // A short count is treated like an error, since part of the buffer would still be zero. Six
  // bytes give the 12 hexadecimal digits of the suffix.
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // No entropy source: the exclusive create still keeps us safe.
    const uint64_t fallback = static_cast<uint64_t>(getpid()) * 2654435761u ^
                              static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&bytes));
    std::memcpy(bytes, &fallback, sizeof bytes);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// ".NAME.XXXXXXXXXXXX.tmp" beside the target, the name shortened so the
// temporary name stays within the file system's limit.
std::string TemporaryNameFor(const std::string& path) {
  const size_t slash = path.rfind('/');
  // The slash stays with the folder: "a/b.bmp" splits into "a/" and "b.bmp", and a bare "b.bmp"
  // has an empty folder, the current one. The temporary must share the target's folder because
  // rename cannot cross file systems.
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The parts added below take 1 + 1 + 12 + 4 = 18 bytes, so the result has at most 218, under the
  // usual limit of 255.
  if (name.size() > 200) name.resize(200);
  return folder + "." + name + "." + RandomSuffix() + ".tmp";
}

// The process's file creation mask, read without changing it (umask() would
// change it for every thread at once).
mode_t CurrentUmask() {
  std::vector<uint8_t> status;
  if (ReadFile("/proc/self/status", 1 << 16, status)) {
    const std::string_view text(reinterpret_cast<const char*>(status.data()), status.size());
    if (const size_t at = text.find("\nUmask:"); at != std::string_view::npos) {
      return static_cast<mode_t>(std::strtoul(text.data() + at + 8, nullptr, 8) & 0777);
    }
  }
  return 022;
}

// Gives the finished temporary the target's mode and, where this user may,
// its owner and group. A new file gets the mode asked for, less the umask.
void TakeOverAttributes(int fd, const WriteOptions& options,
                        const std::optional<struct stat>& old) {
  if (!old) {
    fchmod(fd, options.mode & ~CurrentUmask() & 07777);
    return;
  }
  mode_t mode = old->st_mode & 07777;
  bool sameOwner = true;
  if (old->st_uid != geteuid() || old->st_gid != getegid()) {
    if (fchown(fd, old->st_uid, old->st_gid) != 0) {
      // Not allowed to give the file away: keep at least its group if we can.
      sameOwner = old->st_uid == geteuid() && fchown(fd, static_cast<uid_t>(-1), old->st_gid) == 0;
    }
  }
  if (!sameOwner) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  fchmod(fd, mode);
}

bool RenameNoReplace(const std::string& from, const std::string& to, int& error) {
  // The kernel tests for the name and renames in one step, so a target that appeared after Open's
  // check is refused here with EEXIST.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  error = errno;
  if (error != EINVAL && error != ENOSYS) return false;
  // A file system without the flag: a hard link refuses an existing name too.
  if (link(from.c_str(), to.c_str()) != 0) {
    error = errno;
    return false;
  }
  unlink(from.c_str());
  return true;
}

}  // namespace

OutputFile::~OutputFile() {
  Abort();
}

// The member initialisers run first, so the Abort inside the assignment finds nothing open and
// nothing to remove.
OutputFile::OutputFile(OutputFile&& other) noexcept {
  *this = std::move(other);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    Abort();
    fd_ = other.fd_;
    direct_ = other.direct_;
    unique_ = other.unique_;
    options_ = other.options_;
    replaced_ = other.replaced_;
    path_ = std::move(other.path_);
    temporary_ = std::move(other.temporary_);
    written_ = other.written_;
    other.fd_ = -1;
    other.unique_ = false;
    other.temporary_.clear();
  }
  return *this;
}

FileResult OutputFile::Open(const std::string& path, const WriteOptions& options) {
  Abort();
  path_ = path;
  options_ = options;
  written_ = 0;
  direct_ = false;
  unique_ = false;
  replaced_.reset();
  if (path.empty()) return FileResult::Failure(EINVAL, "no output file name");

  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      return FileResult::Failure(ELOOP, path + ": is a symbolic link (not followed)");
    }
    if (S_ISDIR(st.st_mode)) return Errno(path, EISDIR);
    if (S_ISSOCK(st.st_mode)) {
      return FileResult::Failure(EINVAL, path + ": is a socket, not a file");
    }
    if (!S_ISREG(st.st_mode)) {
      // A device or a pipe: written in place, never replaced.
      fd_ = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
      if (fd_ < 0) return Errno(path, errno);
      direct_ = true;
      return FileResult::Success();
    }
    if (!options.overwrite) {
      return FileResult::Failure(EEXIST, path + ": exists (not replaced)");
    }
    replaced_ = st;
  } else if (errno != ENOENT) {
    return Errno(path, errno);
  }

  // The temporary is this user's alone while it is written; it takes the
  // file's final mode just before it is put in place.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temporary = TemporaryNameFor(path);
    fd_ = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      temporary_ = std::move(temporary);
      return GiveGroup(path);
    }
    if (errno != EEXIST) return Errno(path, errno);
  }
  return Errno(path, EEXIST);
}

FileResult OutputFile::OpenUnique(const std::string& folder, std::string_view prefix,
                                  std::string_view extension, const WriteOptions& options) {
  Abort();
  options_ = options;
  written_ = 0;
  direct_ = false;
  unique_ = false;
  path_.clear();
  if (folder.empty()) return FileResult::Failure(EINVAL, "no folder for a new file");
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path =
        JoinPath(folder, std::string(prefix) + RandomSuffix() + std::string(extension));
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
    if (fd_ >= 0) {
      path_ = std::move(path);
      unique_ = true;
      return GiveGroup(path_);
    }
    if (errno != EEXIST) return Errno(path, errno);
  }
  return Errno(folder, EEXIST);
}

FileResult OutputFile::GiveGroup(const std::string& path) {
  if (options_.group == static_cast<gid_t>(-1)) return FileResult::Success();
  if (fchown(fd_, static_cast<uid_t>(-1), options_.group) == 0) return FileResult::Success();
  const int error = errno;
  Abort();
  return Errno(path, error);
}

FileResult OutputFile::Write(std::span<const uint8_t> bytes) {
  if (fd_ < 0) return FileResult::Failure(EBADF, path_ + ": not open for writing");
  size_t done = 0;
  // write may take fewer bytes than asked. If 4 of 10 are taken, the next pass starts at offset 4
  // and asks for 6. An empty span succeeds without a call.
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno(path_, errno);
    }
    done += static_cast<size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
  return FileResult::Success();
}

FileResult OutputFile::Truncate(uint64_t bytes) {
  if (fd_ < 0) return FileResult::Failure(EBADF, path_ + ": not open for writing");
  if (direct_) return FileResult::Failure(ESPIPE, path_ + ": written in place, cannot be cut");
  if (bytes > written_) return FileResult::Failure(EINVAL, path_ + ": shorter than that");
  if (ftruncate(fd_, static_cast<off_t>(bytes)) != 0 ||
      lseek(fd_, static_cast<off_t>(bytes), SEEK_SET) < 0) {
    return Errno(path_, errno);
  }
  written_ = bytes;
  return FileResult::Success();
}

FileResult OutputFile::Commit() {
  if (fd_ < 0) return FileResult::Failure(EBADF, path_ + ": not open for writing");
  if (direct_) {
    const int rc = close(fd_);
    fd_ = -1;
    return rc == 0 ? FileResult::Success() : Errno(path_, errno);
  }
  if (unique_) {
    int error = 0;
    if (options_.sync && fsync(fd_) != 0) error = errno;
    if (close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
    if (error != 0) {
      Abort();
      return Errno(path_, error);
    }
    unique_ = false;
    return FileResult::Success();
  }
  TakeOverAttributes(fd_, options_, replaced_);
  int error = 0;
  if (options_.sync && fsync(fd_) != 0) error = errno;
  if (close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error == 0) {
    if (options_.overwrite) {
      if (rename(temporary_.c_str(), path_.c_str()) != 0) error = errno;
    } else if (!RenameNoReplace(temporary_, path_, error)) {
      // error set
    }
  }
  if (error != 0) {
    unlink(temporary_.c_str());
    temporary_.clear();
    return error == EEXIST ? FileResult::Failure(EEXIST, path_ + ": exists (not replaced)")
                           : Errno(path_, error);
  }
  temporary_.clear();
  return FileResult::Success();
}

// Each step resets the state it acted on, so a repeated call, or one after a successful Commit,
// does nothing.
void OutputFile::Abort() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
  }
  if (unique_) {
    unlink(path_.c_str());
    unique_ = false;
  }
}

FileResult WriteFile(const std::string& path, std::span<const uint8_t> bytes,
                     const WriteOptions& options) {
  OutputFile out;
  if (FileResult r = out.Open(path, options); !r) return r;
  if (FileResult r = out.Write(bytes); !r) return r;
  return out.Commit();
}

bool WouldReplace(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// A regular file of the calling user, looked at without following a link.
bool IsOwnRegularFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

}  // namespace

std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

FileResult RemoveOwnFiles(const std::string& folder, std::string_view prefix,
                          std::string_view extension, std::vector<std::string>* removed) {
  // Later calls work relative to this descriptor, so renaming the folder or swapping part of its
  // path meanwhile cannot direct them elsewhere.
  const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return Errno(folder, errno);
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    const int error = errno;
    // fdopendir takes over the descriptor only when it succeeds; from then on closedir closes it.
    close(dirFd);
    return Errno(folder, error);
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    // The length test stops prefix and extension from sharing characters: "ab" and "bc" would
    // otherwise both match "abc".
    if (name.size() < prefix.size() + extension.size() || !name.starts_with(prefix) ||
        !name.ends_with(extension)) {
      continue;
    }
    struct stat st {};
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !IsOwnRegularFile(st)) {
      continue;
    }
    // unlinkat never follows a link: should the name have been swapped for
    // one since, the link itself goes, never what it points to.
    if (unlinkat(dirFd, entry->d_name, 0) == 0 && removed) {
      removed->push_back(JoinPath(folder, name));
    }
  }
  closedir(dir);
  return FileResult::Success();
}

FileResult RemoveOwnFile(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return Errno(path, errno);
  if (!IsOwnRegularFile(st)) {
    return FileResult::Failure(EPERM, path + ": not a regular file of this user (left alone)");
  }
  if (unlink(path.c_str()) != 0) return Errno(path, errno);
  return FileResult::Success();
}

FileResult ReadFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out,
                    const ReadOptions& options) {
  out.clear();
  int fd = -1;
  // Standard input belongs to the process, so it is not closed here and its flags stay as they
  // are.
  bool ownFd = true;
  if (path == "-" && options.allowPipe) {
    fd = STDIN_FILENO;
    ownFd = false;
  } else {
    // Non-blocking open, so that a pipe nobody writes cannot hang us before
    // we know what the file is.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Errno(path, errno);
  }
  auto fail = [&](FileResult r) {
    if (ownFd) close(fd);
    out.clear();
    return r;
  };
  struct stat st {};
  // Asking the open descriptor, not the path, ties the type and size checks to the very file that
  // is read.
  if (fstat(fd, &st) != 0) return fail(Errno(path, errno));
  if (S_ISDIR(st.st_mode)) return fail(FileResult::Failure(EISDIR, path + ": is a folder"));
  const bool pipe = S_ISFIFO(st.st_mode);
  if (!S_ISREG(st.st_mode) && !(pipe && options.allowPipe)) {
    return fail(FileResult::Failure(EINVAL, path + ": is not a regular file"));
  }
  // With the flag left on, reading a pipe whose writer has sent nothing yet would fail with EAGAIN
  // instead of waiting.
  if (ownFd) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const std::string tooLarge =
      path + ": larger than " + std::to_string(maxBytes) + " bytes, the most this input can be";
  if (S_ISREG(st.st_mode)) {
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
      return fail(FileResult::Failure(EFBIG, tooLarge));
    }
    out.reserve(static_cast<size_t>(st.st_size));
  }
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Errno(path, errno));
    }
    if (n == 0) break;
    // Checked again while reading, since a pipe has no size beforehand and a regular file may grow
    // after fstat. With a limit of 10, reads of 8 and then 3 bytes fail at 11.
    if (out.size() + static_cast<uint64_t>(n) > maxBytes) {
      return fail(FileResult::Failure(EFBIG, tooLarge));
    }
    out.insert(out.end(), chunk, chunk + n);
  }
  if (ownFd) close(fd);
  return FileResult::Success();
}

FileResult ReadTextFile(const std::string& path, uint64_t maxBytes, std::string& out,
                        const ReadOptions& options) {
  std::vector<uint8_t> bytes;
  FileResult r = ReadFile(path, maxBytes, bytes, options);
  // Bytes are copied unchanged, without newline or encoding conversion. After a failure the vector
  // is empty, so out is emptied too.
  out.assign(bytes.begin(), bytes.end());
  return r;
}

}  // namespace zkm37::files
