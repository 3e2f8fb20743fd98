// Feeds arbitrary text to the registry path and value-name parsers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/fuzz_target.h"
#include "platform/registry/registry_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why;
  if (auto path = zkm37::registry::ParseKeyPath(text, &why)) {
    // A parsed path prints back to a path that parses to the same components.
    auto again = zkm37::registry::ParseKeyPath(path->ToString());
    if (!again || again->components != path->components) __builtin_trap();
  } else if (why.empty()) {
    __builtin_trap();  // every refusal says why
  }
  zkm37::registry::IsValidValueName(text, &why);
  return 0;
}
