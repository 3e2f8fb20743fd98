// Feeds arbitrary text to the fault script parser, then runs a camera with
// every script that parses for 150 packets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/fuzz_target.h"
#include "emulator/video/camera_host.h"
#include "emulator/video/fault_script.h"
#include "emulator/video/video_camera.h"
#include "platform/kernel/virtual_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zkm37::emulator;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ScriptError error;
  auto script = ParseFaultScript(text, &error);
  if (!script) {
    if (error.message.empty() || error.line == 0) __builtin_trap();  // every refusal says where
    return 0;
  }
  zkm37::kernel::VirtualClock clock;
  VideoCameraConfig config;
  config.faults = *script;
  config.noise = 0;
  VideoCamera camera(clock, config);
  StartStreaming(camera, 0x0505, 7, QualityTables(3), 3);
  zkm37::usb::IsoPacket packet;
  for (int i = 0; i < 150; ++i) {
    camera.NextIsoPacket(packet);
    if (packet.bytes.size() > 4096) __builtin_trap();
  }
  return 0;
}
