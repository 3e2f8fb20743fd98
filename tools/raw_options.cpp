/*
 * Parses one shared option per call for a command's argument loop, leaving the loop's index on the
 * option's value so that the loop's own increment moves past it.
 */
#include "tools/raw_options.h"

#include <cstdint>

#include "tools/command_args.h"

namespace zkm37::tools {

bool TakeRawOption(int argc, char** argv, int* i, RawChoice* choice, std::string* error) {
  const std::string arg = argv[*i];
  if (arg != "--mode" && arg != "--selector") return false;
  if (*i + 1 >= argc) {
    *error = arg + " needs a value";
    return true;
  }
  const bool mode = arg == "--mode";
  const char* value = argv[++*i];
  // Only the 32-bit range is checked: --mode may be negative, and a selector of 4 passes.
  const auto number =
      ParseSigned(value, mode ? INT32_MIN : 0, mode ? INT32_MAX : UINT32_MAX, NumberBase::kAnyBase);
  if (!number) {
    *error = "'" + std::string(value) + "' is not a valid " + arg.substr(2);
  } else {
    (mode ? choice->mode : choice->selector) = static_cast<long>(*number);
  }
  return true;
}

}  // namespace zkm37::tools
