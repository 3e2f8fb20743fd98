// Arbitrary device property requests through the property handler, as the
// request handler passes them on.
//
// Input: a sequence of requests, each:
//   byte 0: set choice (low 3 bits: 0 proc-amp, 1 ZkamXCustom, 2 diagnostics,
//           3 camera control, else a set nobody offers), bit 3: a set request,
//           bit 4: header cut short (byte 1 gives its length, mod 24)
//   byte 1: data buffer size, 0..63
//   bytes 2-5: property id (u32), then the data buffer's bytes (zero-padded).
// The buffers are allocated at their exact sizes so that any read or write
// past them is caught. Checks that the transferred count never exceeds the
// buffer, and that the camera's working values stay within their ranges.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "capture/property_sets.h"
#include "capture/settings_store.h"
#include "capture/testing/test_driver.h"
#include "common/byte_io.h"
#include "common/fuzz_target.h"
#include "common/property_buffer.h"

namespace {

using namespace zkm37;
using namespace zkm37::capture;

// The driver and the camera for the whole run; each input gets a fresh device
// context on them.
struct Harness : testing::TestDriver<> {
  testing::RecordingCamera camera;
};

Harness& Shared() {
  static Harness harness;
  return harness;
}

PropertySetGuid SetFor(uint8_t choice) {
  switch (choice & 7) {
    case 0:
      return kPropSetVideoProcAmp;
    case 1:
      return kPropSetZkamXCustom;
    case 2:
      return kPropSetDiagnostics;
    case 3:
      return kPropSetCameraControl;
    default:
      return {choice, 0, 0, {}};
  }
}

bool Within(int32_t value, int32_t low, int32_t high) {
  return value >= low && value <= high;
}

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  Harness& h = Shared();
  h.camera.calls.clear();
  DeviceContext ctx(h.driver, h.camera);
  ApplySettings(ctx);

  std::span<const uint8_t> input(bytes, size);
  int requests = 0;
  while (input.size() >= 6 && requests++ < 64) {
    const uint8_t choice = input[0];
    const size_t dataSize = input[1] & 63;
    const uint32_t id = LoadLe32(input.data() + 2);
    input = input.subspan(6);

    std::vector<uint8_t> header(kPropertyHeaderSize);
    const bool set = (choice & 8) != 0;
    WritePropertyHeader({SetFor(choice), id, set ? kPropertyFlagSet : kPropertyFlagGet}, header);
    if (choice & 16) header.resize(input.empty() ? 0 : input[0] % kPropertyHeaderSize);

    std::vector<uint8_t> data(dataSize);
    const size_t take = std::min(dataSize, input.size());
    std::copy_n(input.begin(), take, data.begin());
    input = input.subspan(take);

    PropertyRequest request{set, header, data, 0};
    Ignore(HandlePropertyRequest(ctx, request));
    const uint32_t transferred = request.transferred;
    Require(transferred <= data.size());

    const PictureState& p = ctx.picture;
    Require(Within(p.exposureTarget, 0, 255) && Within(p.whiteBalanceTarget, 0, 20));
    Require(Within(p.hue, 0, 359) && Within(p.hueCode, 0, 719));
    Require(Within(p.saturation, 0, 63) && Within(p.sharpness, 0, 40));
    Require(Within(p.contrast, 0, 3000) && Within(p.gamma, 0, 9));
    Require(Within(p.flickerState, 0, 1) && Within(p.flickerFrequency, 0, 2));
  }
  return 0;
}
