// Output files of the still commands: what stands under a name, whole-file
// writes through the safe-write helper, and the room left beside a file.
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

// Writes a whole file through the safe-write helper (atomic, never through a
// link; `replace` off refuses an existing file).
FileOutcome WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes, bool replace);

// Bytes free for this user on the file system that holds `path`'s folder;
// -1 when unknown.
int64_t FreeBytesBeside(const std::string& path);

}  // namespace zkm37::tools
