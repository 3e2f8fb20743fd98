// Feeds arbitrary text to the emulated still camera's camera.conf reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/fuzz_target.h"
#include "emulator/still/still_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zkm37::emulator::StillCameraConfig config;
  std::string why;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!zkm37::emulator::ParseStillCameraConf(text, &config, &why) && why.empty()) {
    __builtin_trap();  // every refusal says why
  }
  return 0;
}
