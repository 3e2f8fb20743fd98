// The callback table driver entry hands the class driver: each entry takes the
// camera's state as the class driver holds it (opaque) and calls the driver's
// own function for it.
#include <cstring>
#include <new>

#include "capture/bandwidth.h"
#include "capture/frame_assembly.h"
#include "capture/lifecycle.h"
#include "capture/replay_setup.h"
#include "capture/request_dispatch.h"
#include "capture/stream_records.h"

namespace zkm37::capture {
namespace {

// The cast is unchecked. It holds because CreateDevice below makes its devices as DeviceContext
// objects, so a device from elsewhere must not be passed to these callbacks.
DeviceContext& Ctx(camclass::MinidriverDevice& device) {
  return static_cast<DeviceContext&>(device);
}
const DeviceContext& Ctx(const camclass::MinidriverDevice& device) {
  return static_cast<const DeviceContext&>(device);
}

// Builds the state that the other callbacks receive back as the opaque device. The driver
// reference is cast without a check, so it must really be a DriverContext. When memory runs out
// the result is null and the policy is not touched; otherwise the policy pointer is stored before
// the device is handed out. The caller gives the device back through DestroyDevice.
camclass::MinidriverDevice* CreateDevice(camclass::MinidriverDriver& driver,
                                         CameraClassDriver& services,
                                         policy::TransferPolicy* policy) {
  auto* ctx = new (std::nothrow) DeviceContext(static_cast<DriverContext&>(driver), services);
  if (ctx != nullptr) ctx->bandwidth.policy = policy;
  return ctx;
}

// Null is accepted and does nothing. The substitute frame is released first because that step
// still needs the live context. The delete goes through the DeviceContext type, the same type
// CreateDevice allocated.
void DestroyDevice(camclass::MinidriverDevice* device) {
  if (device == nullptr) return;
  FreeSubstituteFrame(Ctx(*device));
  delete &Ctx(*device);
}

// Save and restore state do nothing: the settings travel through the registry.
NTSTATUS SaveStateNothing(camclass::MinidriverDevice&) {
  return STATUS_SUCCESS;
}

// The format arrives as plain bytes with no promise of alignment, so it is copied into a local
// record and not read in place. A block shorter than the record is refused before the copy; in a
// longer one the bytes past the record are ignored.
NTSTATUS AllocateFromRecord(camclass::MinidriverDevice& device, std::span<const uint8_t> format,
                            uint32_t& rawFrameLength) {
  if (format.size() < sizeof(VideoDataFormat)) return STATUS_INVALID_PARAMETER;
  VideoDataFormat record;
  std::memcpy(&record, format.data(), sizeof record);
  return AllocateBandwidth(Ctx(device), record, rawFrameLength);
}

// The class driver's own handling of the requests the driver passes on: there
// is nothing more to do for them than to complete them.
class CompletingClassDriver final : public ClassDriverRequests {
 public:
  // A request still pending becomes a success. One that already carries another status keeps it,
  // so an earlier error is not hidden.
  void AdapterReceivePacket(DeviceContext&, DeviceRequest& request) override {
    if (request.status == STATUS_PENDING) request.status = STATUS_SUCCESS;
  }
};

// Wraps the property call in a DeviceRequest on the stack and runs it through the common
// dispatcher, which must be done with the request when it returns. The property is copied in, so
// of the fields the dispatcher may change, just the transferred count is copied back to the
// caller.
NTSTATUS DeviceProperty(camclass::MinidriverDevice& device, camclass::PropertyRequest& property) {
  DeviceRequest request;
  request.code =
      property.set ? DeviceRequestCode::kSetDeviceProperty : DeviceRequestCode::kGetDeviceProperty;
  request.property = property;
  CompletingClassDriver classDriver;
  HandleDeviceRequest(Ctx(device), request, classDriver);
  property.transferred = request.property.transferred;
  return request.status;
}

// Takes the same route as DeviceProperty, with the power state as the payload. The number is
// converted as it stands, so the caller must use the numbering of PowerState. The status returned
// is the one left in the request after dispatch.
NTSTATUS ChangePowerState(camclass::MinidriverDevice& device, uint32_t deviceState) {
  DeviceRequest request;
  request.code = DeviceRequestCode::kChangePowerState;
  request.power = static_cast<PowerState>(deviceState);
  CompletingClassDriver classDriver;
  HandleDeviceRequest(Ctx(device), request, classDriver);
  return request.status;
}

// The callback has no result, so whatever StreamHook leaves in the local request is dropped on
// return.
void StreamRunState(camclass::MinidriverDevice& device, uint32_t runState) {
  StreamRequest request;
  request.code = kStreamSetState;
  request.runState = runState;
  StreamHook(Ctx(device), request);
}

// The lambdas adapt the opaque device to the driver's own functions, which take a DeviceContext.
// Designated initializers must follow the order in which CameraCallbacks declares its members, so
// a new entry goes at its declared place and not at the end.
const camclass::CameraCallbacks kCallbacks = {
    .createDevice = CreateDevice,
    .destroyDevice = DestroyDevice,
    .cameraInitialize = [](camclass::MinidriverDevice& d) { return CameraInitialize(Ctx(d)); },
    .cameraUninitialize = [](camclass::MinidriverDevice& d) { return CameraUninitialize(Ctx(d)); },
    .processUsbPacket =
        [](camclass::MinidriverDevice& d, FrameContext* frame, usb::UsbStatus status,
           std::span<const uint8_t> packet) {
          return ProcessUsbPacket(Ctx(d), frame, status, packet);
        },
    .newVideoFrame = [](camclass::MinidriverDevice& d,
                        FrameContext& frame) { NewVideoFrame(Ctx(d), frame); },
    .processRawVideoFrame =
        [](camclass::MinidriverDevice& d, FrameContext& frame, std::span<uint8_t> output,
           std::span<uint8_t> rawFrame, uint32_t packetCount) {
          return ProcessRawVideoFrame(Ctx(d), frame, output, rawFrame, packetCount);
        },
    .startCapture = [](camclass::MinidriverDevice& d) { return StartCapture(Ctx(d)); },
    .stopCapture = [](camclass::MinidriverDevice& d) { return StopCapture(Ctx(d)); },
    .configure =
        [](camclass::MinidriverDevice& d, InterfaceDescription* iface,
           std::span<const uint8_t> configDescriptor, int* dataPipe, int* syncPipe) {
          return ConfigureCamera(Ctx(d), iface, configDescriptor, dataPipe, syncPipe);
        },
    .saveState = SaveStateNothing,
    .restoreState = SaveStateNothing,
    .allocateBandwidth = AllocateFromRecord,
    .freeBandwidth = [](camclass::MinidriverDevice& d) { return FreeBandwidth(Ctx(d)); },
    .packetCapShortfall =
        [](const camclass::MinidriverDevice& d, uint32_t formatIndex, uint32_t& cap,
           uint32_t& smallestPacket) {
          // The index is checked before it is used on the format table, so an unknown format
          // reports no shortfall.
          if (formatIndex >= kStreamFormats.size()) return false;
          const DeviceContext& ctx = Ctx(d);
          const auto shortfall = FindPacketCapShortfall(
              ctx.driver->altTable, kStreamFormats[formatIndex], ctx.settings[kRowMaxPacketSize]);
          // The two outputs are written only when a shortfall was found; after false the caller
          // must not read them.
          if (!shortfall) return false;
          cap = shortfall->cap;
          smallestPacket = shortfall->smallestPacket;
          return true;
        },
    .streamState = [](const camclass::MinidriverDevice& d) { return StreamStateOf(Ctx(d)); },
    .deviceState = [](const camclass::MinidriverDevice& d) -> uint32_t {
      return Ctx(d).deviceState.get();
    },
    .frameProgress =
        [](const camclass::MinidriverDevice& d) {
          // The flag returned here is the one requestStill sets below, so a caller can follow its
          // own still request through this callback.
          return camclass::FrameProgress{Ctx(d).counters.framesDelivered.get(),
                                         Ctx(d).frames.stillPending.get()};
        },
    .requestStill = [](camclass::MinidriverDevice& d) { Ctx(d).frames.stillPending.set(true); },
    .prepareReplay =
        [](camclass::MinidriverDevice& d, const camclass::StreamState& state,
           uint32_t averageFrameTime,
           std::string& error) { return PrepareReplay(Ctx(d), state, averageFrameTime, error); },
    .deviceProperty = DeviceProperty,
    .changePowerState = ChangePowerState,
    .streamRunState = StreamRunState,
};

}  // namespace

// The table is a constant with static lifetime, so the reference stays valid while the driver is
// loaded and callers share the one copy.
const camclass::CameraCallbacks& CallbackTable() {
  return kCallbacks;
}

}  // namespace zkm37::capture
