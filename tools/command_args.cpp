#include "tools/command_args.h"

#include <cstdio>

#include "platform/files/safe_file.h"

namespace zkm37::tools {

bool ReadInputFile(const char* name, const std::string& path, uint64_t maxBytes,
                   std::vector<uint8_t>& bytes) {
  if (const files::FileResult r = files::ReadFile(path, maxBytes, bytes); !r) {
    std::fprintf(stderr, "%s: %s\n", name, r.message.c_str());
    return false;
  }
  return true;
}

}  // namespace zkm37::tools
