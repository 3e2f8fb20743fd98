// Tools say so before they replace an existing file.
#pragma once

#include <cstdio>
#include <string>

#include "platform/files/safe_file.h"

namespace zkm37::tools {

// Prints "zkm37 TOOL: replacing PATH" on stderr when writing PATH would
// replace an existing regular file.
inline void SayIfReplacing(const char* tool, const std::string& path) {
  if (files::WouldReplace(path))
    std::fprintf(stderr, "zkm37 %s: replacing %s\n", tool, path.c_str());
}

// For tools that write many files into a folder: says once, at the first
// file that replaces an existing one, that existing files are being replaced.
class ReplaceNotice {
 public:
  explicit ReplaceNotice(const char* tool) : tool_(tool) {}
  void Check(const std::string& path) {
    if (said_ || !files::WouldReplace(path)) return;
    said_ = true;
    std::fprintf(stderr, "zkm37 %s: replacing existing files, starting with %s\n", tool_,
                 path.c_str());
  }

 private:
  const char* tool_;
  bool said_ = false;
};

}  // namespace zkm37::tools
