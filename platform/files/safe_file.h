// Every file zkm37 writes goes through here, and every input file it reads
// whole (pictures, scripts, frames, configuration) is read through here.
//
// Writing an output:
//   - A regular file (or a name that does not exist yet) is written into a new
//     temporary file in the same folder, created exclusively with an
//     unpredictable name (".NAME.XXXXXXXX.tmp"), and renamed over the target
//     only when everything was written and flushed. The temporary is 0600
//     while it is written; a replaced file keeps its mode and, where this
//     user may give it, its owner and group; a new file gets `mode` less the
//     umask. A failure at any point
//     (a full disk, a cancelled download, a crash) leaves the old file as it
//     was and no partial file under the target's name.
//   - An existing target that is not a regular file and not a folder (a
//     device such as /dev/null, a named pipe) is written directly and never
//     replaced or removed.
//   - A symbolic link as the target is refused (it is never followed), and so
//     is a folder.
//   - Nothing is ever removed but the writer's own temporary file.
//   - With `overwrite` off, an existing target is refused before anything is
//     written, and the final rename refuses to replace a file that appeared
//     in the meantime.
//   - A file under a new name nobody can predict (OpenUnique: a prefix, random
//     letters, an extension) is created exclusively in its folder, so a name
//     another user planted in a shared folder such as /tmp is never written
//     through; it is written in place and removed again if not committed.
//
// Removing files a program made earlier in a shared folder (RemoveOwnFiles):
// only regular files of the calling user, never a symbolic link (the link
// itself is left alone too), a folder or another user's file.
//
// Reading an input: only regular files (or, where asked, a pipe or standard
// input), never more than the format's largest size.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zkm37::files {

// The outcome of a file operation: ok, or an errno value and a message that
// names the file ("out.bmp: No space left on device").
struct FileResult {
  bool ok = true;
  int error = 0;
  std::string message;

  explicit operator bool() const { return ok; }
  static FileResult Success() { return {}; }
  static FileResult Failure(int error, std::string message) {
    return {false, error, std::move(message)};
  }
};

struct WriteOptions {
  bool overwrite = true;  // false: an existing target is refused (EEXIST)
  mode_t mode = 0666;     // permissions of a new file, before the umask (a
                          // replaced file keeps its own)
  bool sync = true;       // flush the data to the disk before the rename
  // The group of a new file (it gets it before it appears under its name);
  // -1 leaves the process's group.
  gid_t group = static_cast<gid_t>(-1);
};

// An output file being written. Open, Write as often as needed, then Commit;
// destroying it (or Abort) before Commit removes the temporary file and
// leaves the target as it was.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  FileResult Open(const std::string& path, const WriteOptions& options = {});
  // Creates a new file "PREFIX" + 12 random hexadecimal digits + "EXTENSION"
  // in `folder`, created exclusively and not through a link, with
  // options.mode (0600 unless given). path() names it. Commit keeps it;
  // Abort, or destruction before Commit, removes it.
  FileResult OpenUnique(const std::string& folder, std::string_view prefix,
                        std::string_view extension,
                        const WriteOptions& options = {.overwrite = false, .mode = 0600});
  FileResult Write(std::span<const uint8_t> bytes);
  FileResult Write(std::string_view text) {
    return Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }
  // Cuts what was written back to its first `bytes` bytes (a torn last
  // record after a failed write, say). Fails on a device or pipe, which
  // cannot take back what it was given.
  FileResult Truncate(uint64_t bytes);
  // Flushes and puts the file in place under its name.
  FileResult Commit();
  // Removes the temporary file (a direct write into a device stays as it is).
  void Abort();

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Bytes written so far.
  uint64_t written() const { return written_; }
  // True when the target is written in place (a device or pipe).
  bool direct() const { return direct_; }

 private:
  // Gives a newly created file options_.group; on failure removes it.
  FileResult GiveGroup(const std::string& path);

  int fd_ = -1;
  bool direct_ = false;
  bool unique_ = false;  // created in place by OpenUnique, removed on Abort
  WriteOptions options_;
  std::optional<struct stat> replaced_;  // the file being replaced, when there is one
  std::string path_;
  std::string temporary_;
  uint64_t written_ = 0;
};

// Writes a whole file in one go through an OutputFile.
FileResult WriteFile(const std::string& path, std::span<const uint8_t> bytes,
                     const WriteOptions& options = {});
inline FileResult WriteFile(const std::string& path, std::string_view text,
                            const WriteOptions& options = {}) {
  return WriteFile(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, options);
}

// Whether writing to `path` would replace an existing regular file (the
// tools say so before they do).
bool WouldReplace(const std::string& path);

// Removes every regular file of `folder` whose name starts with `prefix` and
// ends with `extension` (compared byte for byte) and that belongs to the
// calling user. Symbolic links, folders, devices and other users' files are
// left as they are. `removed` (when given) receives the removed paths. Fails
// only when the folder cannot be read; a file that cannot be removed is
// skipped.
FileResult RemoveOwnFiles(const std::string& folder, std::string_view prefix,
                          std::string_view extension, std::vector<std::string>* removed = nullptr);

// Removes one file under the same rule: a regular file of the calling user,
// never through a symbolic link.
FileResult RemoveOwnFile(const std::string& path);

// `folder` and `name` joined by exactly one "/".
std::string JoinPath(const std::string& folder, std::string_view name);

struct ReadOptions {
  bool allowPipe = false;  // accept a named pipe, and "-" for standard input
};

// Reads a whole input file of at most maxBytes. Refuses a folder, a device or
// (unless allowed) a pipe, and a file larger than maxBytes, each with a
// message that says so.
FileResult ReadFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out,
                    const ReadOptions& options = {});
FileResult ReadTextFile(const std::string& path, uint64_t maxBytes, std::string& out,
                        const ReadOptions& options = {});

}  // namespace zkm37::files
