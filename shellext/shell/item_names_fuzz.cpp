// The selection's item names as a shell hands them over: whatever the bytes,
// decoding stays inside them, and what decodes encodes back to the same names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/fuzz_target.h"
#include "shellext/shell/shell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  std::vector<std::string> names;
  if (!zkm37::shell::DecodeItemNames(bytes, &names)) {
    if (!names.empty()) std::abort();
    return 0;
  }
  std::vector<std::string> again;
  if (!zkm37::shell::DecodeItemNames(zkm37::shell::EncodeItemNames(names), &again) ||
      again != names) {
    std::abort();
  }
  return 0;
}
