// The driver's request handler: the stream-class requests it looks at itself
// (stream information, stream open, device properties, device initialisation,
// power, removal, data intersection), and the stream hook that sees each
// stream request first. Everything else goes to the class driver.
#pragma once

#include <cstdint>
#include <span>

#include "capture/device_context.h"
#include "capture/property_request.h"
#include "capture/stream_records.h"
#include "common/property_wire.h"
#include "common/status.h"

namespace zkm37::capture {

enum class DeviceRequestCode {
  kStreamInformation,
  kOpenStream,
  kGetDeviceProperty,
  kSetDeviceProperty,
  kInitializeDevice,
  kChangePowerState,
  kUninitializeDevice,
  kDataIntersection,
  kOther,
};

enum class PowerState : uint32_t { kD0 = 1, kD1 = 2, kD2 = 3, kD3 = 4 };

struct StreamRequest;
using StreamHookFn = bool (*)(DeviceContext& ctx, StreamRequest& request);

// One device request; the handler completes it by setting `status`.
struct DeviceRequest {
  DeviceRequestCode code = DeviceRequestCode::kOther;
  uint32_t streamNumber = 0;
  // Open stream: the caller's data format; while the class driver handles the
  // request it sees the driver's private copy here instead.
  std::span<uint8_t> format;
  StreamHookFn streamHook = nullptr;  // set when the stream opens
  PowerState power = PowerState::kD0;
  // Data intersection: the caller's data range (its frame time may be capped
  // in place) and the buffer for the resulting format.
  std::span<uint8_t> dataRange;
  std::span<uint8_t> buffer;
  PropertyRequest property;
  StreamHeader header;  // stream information
  StreamInformation info;

  NTSTATUS status = STATUS_PENDING;
  uint32_t transferred = 0;
};

// The class driver's default handling of a device request, which completes it.
class ClassDriverRequests {
 public:
  virtual ~ClassDriverRequests() = default;
  virtual void AdapterReceivePacket(DeviceContext& ctx, DeviceRequest& request) = 0;
};

void HandleDeviceRequest(DeviceContext& ctx, DeviceRequest& request,
                         ClassDriverRequests& classDriver);

// Stream request codes the hook acts on.
inline constexpr uint32_t kStreamSetState = 3;        // carries a run state 0..3
inline constexpr uint32_t kStreamProposeFormat = 10;  // carries a data format
inline constexpr uint32_t kStreamSetFormat = 13;      // carries a data format
inline constexpr uint32_t kStreamNotImplemented = 14;

struct StreamRequest {
  uint32_t code = 0;
  uint32_t streamNumber = 0;
  uint32_t runState = 0;  // a RunState
  std::span<const uint8_t> format;
  NTSTATUS status = STATUS_PENDING;  // set when the hook completes the request
};

// True when the hook handled (and completed) the request; false passes it on.
bool StreamHook(DeviceContext& ctx, StreamRequest& request);

// Whether a data format opens the stream: stream 0, and major type, subtype
// and specifier, bitmap width, height and image size of an offered format.
bool MatchesOfferedFormat(uint32_t streamNumber, std::span<const uint8_t> format);

// The format for the first offered range the caller's range matches, written
// into `out`. STATUS_NO_MATCH without one; with a zero-sized buffer
// STATUS_BUFFER_OVERFLOW and the needed size; STATUS_BUFFER_TOO_SMALL when
// the buffer is short.
struct IntersectionResult {
  NTSTATUS status = STATUS_NO_MATCH;
  uint32_t transferred = 0;
};
IntersectionResult IntersectDataRange(uint32_t osLevel, uint32_t streamNumber,
                                      std::span<uint8_t> callerRange, std::span<uint8_t> out);

// The largest declared format size the stream opens with.
inline constexpr uint32_t kMaxDeclaredFormatSize = 64 * 1024;

}  // namespace zkm37::capture
