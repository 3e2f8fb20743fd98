// Output files that another writer fills (the still library saves into them)
// and that then appear under their names whole, or not at all.
//
// A part file is an empty, hidden file with an unpredictable name in the
// target's folder. The writer replaces it with the finished file; PutInPlace
// then renames it to the target's name in one step. A part that is not put
// in place (a failure, a cancel) is removed with whatever the writer left
// beside it, so nothing half-written ever stands under the target's name and
// an existing file is replaced only by a complete one.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zkm37::tools {

struct FileOutcome {
  bool ok = true;
  std::string message;  // names the file ("out.bmp: No space left on device")
  explicit operator bool() const { return ok; }
};

// What stands under a name now.
enum class Existing { kNothing, kRegularFile, kLink, kFolder, kOther };
Existing WhatExists(const std::string& path);

class PartFile {
 public:
  PartFile() = default;
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Creates the part for `target` in the target's folder.
  FileOutcome Create(const std::string& target);
  const std::string& path() const { return path_; }
  // Renames the finished part to the target's name. Without `replace` a file
  // that appeared there in the meantime is kept and the part is removed.
  FileOutcome PutInPlace(bool replace);
  // Removes the part and the writer's leftovers ("PART.tmp").
  void Discard();

 private:
  std::string path_;
  std::string target_;
};

// Writes a whole file through the safe-write helper (atomic, never through a
// link; `replace` off refuses an existing file).
FileOutcome WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes, bool replace);

// Bytes free for this user on the file system that holds `path`'s folder;
// -1 when unknown.
int64_t FreeBytesBeside(const std::string& path);

}  // namespace zkm37::tools
