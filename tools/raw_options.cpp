#include "tools/raw_options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace zkm37::tools {
namespace {

bool ParseLong(const char* text, long min, long max, long* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 0);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

bool TakeRawOption(int argc, char** argv, int* i, RawChoice* choice, std::string* error) {
  const std::string arg = argv[*i];
  if (arg != "--mode" && arg != "--selector") return false;
  if (*i + 1 >= argc) {
    *error = arg + " needs a value";
    return true;
  }
  const bool mode = arg == "--mode";
  const char* value = argv[++*i];
  if (!ParseLong(value, mode ? INT32_MIN : 0, mode ? INT32_MAX : UINT32_MAX,
                 mode ? &choice->mode : &choice->selector)) {
    *error = "'" + std::string(value) + "' is not a valid " + arg.substr(2);
  }
  return true;
}

}  // namespace zkm37::tools
