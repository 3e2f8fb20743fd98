// The contract between the camera class driver and a camera minidriver: the
// callback table driver entry returns, and the few records the two pass each
// other (the frame context, a packet's result, the prepared stream's state, a
// device property request).
//
// The class driver knows the minidriver's per-camera and driver-wide state only
// as the opaque MinidriverDevice and MinidriverDriver: it creates a camera's
// state through the table, hands it back to every callback, and destroys it
// through the table. Everything the class driver asks of the minidriver goes
// through this table.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/status.h"
#include "platform/camclass/class_driver_services.h"
#include "platform/policy/transfer_policy.h"
#include "platform/usb/usb_device.h"

namespace zkm37::camclass {

// The minidriver's state for one camera, opaque to the class driver.
class MinidriverDevice {
 protected:
  MinidriverDevice() = default;
  ~MinidriverDevice() = default;
};

// The minidriver's driver-wide state, opaque to the class driver.
class MinidriverDriver {
 protected:
  MinidriverDriver() = default;
  ~MinidriverDriver() = default;
};

// The context the class driver keeps with each raw frame buffer (8 bytes); the
// minidriver fills it in and reads it back.
struct FrameContext {
  uint8_t good = 0;  // 1 from the frame's start until something spoils it
  uint8_t reserved[7] = {};
};
static_assert(sizeof(FrameContext) == 8);

// What the minidriver's packet callback tells the class driver.
struct PacketResult {
  uint32_t keepBytes = 0;    // leading bytes of the packet to append: 0 or all
  bool startsFrame = false;  // complete the current raw frame first, then start a new one
  bool isStill = false;      // never set: the still marker travels inside the picture
};

// The stream a camera is set up for, as bandwidth allocation left it, and
// where frame building stands: what the class driver sizes its buffers by and
// what a packet capture records so that a replay starts where the camera did.
struct StreamState {
  bool prepared = false;        // a stream has been chosen
  uint32_t formatIndex = 0;     // of the six stream formats
  uint32_t maxPacketSize = 0;   // P: every video packet is 0 or P bytes
  uint32_t rawFrameLength = 0;  // the raw frame buffers' size
  uint32_t pictureSize = 0;     // the I420 picture's size
  uint32_t pictureWidth = 0;
  uint32_t pictureHeight = 0;
  uint32_t packetClock = 0;         // packets presented so far (the time base)
  uint32_t ferProbationLength = 0;  // frame substitution's probation, in packets
  uint32_t msToSkipPackets = 0;     // warm-up after a start, in packets
  bool stillPending = false;        // the next good picture carries the still marker
};

// Frame building's progress, safe to read on the packet and frame paths.
struct FrameProgress {
  uint32_t framesDelivered = 0;  // pictures returned since configuration
  bool stillPending = false;     // the next good picture carries the still marker
};

// A device property request: the property's 24-byte identification (set,
// id, flags) as the caller sent it, and the data buffer that a get fills and
// a set reads.
struct PropertyRequest {
  bool set = false;
  std::span<const uint8_t> property;  // identification: set GUID, id, flags
  std::span<uint8_t> data;
  uint32_t transferred = 0;  // bytes returned by a get, or taken by a set
};

// What became of one raw frame the class driver handed to the minidriver.
struct RawFrameReport {
  uint32_t packets = 0;    // N, the kept packets of P bytes
  uint32_t returned = 0;   // the picture's byte count, 0 for none
  bool delivered = false;  // counted as a delivered frame
  bool still = false;      // the picture carries the still marker
};

// The callbacks the class driver calls for each camera, in its order:
// createDevice -> configure (with an interface) -> cameraInitialize -> for
// each capture run: allocateBandwidth -> startCapture -> packets and raw
// frames -> stopCapture -> freeBandwidth -> ... -> cameraUninitialize, or
// configure without an interface -> destroyDevice.
struct CameraCallbacks {
  // A camera's state, reaching the camera through `services` and the
  // bandwidth policy through `policy` (this camera's connection; may be null
  // for a camera that never initialises). Null when memory runs out.
  MinidriverDevice* (*createDevice)(MinidriverDriver&, CameraClassDriver& services,
                                    policy::TransferPolicy* policy);
  void (*destroyDevice)(MinidriverDevice*);

  NTSTATUS (*cameraInitialize)(MinidriverDevice&);
  NTSTATUS (*cameraUninitialize)(MinidriverDevice&);
  PacketResult (*processUsbPacket)(MinidriverDevice&, FrameContext*, usb::UsbStatus,
                                   std::span<const uint8_t>);
  void (*newVideoFrame)(MinidriverDevice&, FrameContext&);
  uint32_t (*processRawVideoFrame)(MinidriverDevice&, FrameContext&, std::span<uint8_t> output,
                                   std::span<uint8_t> rawFrame, uint32_t packetCount);
  NTSTATUS (*startCapture)(MinidriverDevice&);
  NTSTATUS (*stopCapture)(MinidriverDevice&);
  NTSTATUS(*configure)
  (MinidriverDevice&, InterfaceDescription*, std::span<const uint8_t>, int*, int*);
  NTSTATUS (*saveState)(MinidriverDevice&);
  NTSTATUS (*restoreState)(MinidriverDevice&);
  // `format` is a stream-class video data format record as a client sent it.
  NTSTATUS(*allocateBandwidth)
  (MinidriverDevice&, std::span<const uint8_t> format, uint32_t& rawFrameLength);
  NTSTATUS (*freeBandwidth)(MinidriverDevice&);
  // Why an allocation of stream format `formatIndex` cannot succeed when the
  // reason is the camera's own packet cap setting: the cap and the packet
  // size the format's lowest alternate setting needs. False otherwise.
  bool (*packetCapShortfall)(const MinidriverDevice&, uint32_t formatIndex, uint32_t& cap,
                             uint32_t& smallestPacket);

  // The prepared stream and frame building's state (prepared false before
  // the first bandwidth allocation). Not on the packet or frame path.
  StreamState (*streamState)(const MinidriverDevice&);
  // Where the camera stands in its life (the minidriver's numbering, as its
  // diagnostics report it); callable from any thread.
  uint32_t (*deviceState)(const MinidriverDevice&);
  // Frame building's progress; callable from any thread.
  FrameProgress (*frameProgress)(const MinidriverDevice&);
  // A still request as the camera's button makes one (the next good picture
  // carries the still marker); callable between packets.
  void (*requestStill)(MinidriverDevice&);
  // Sets frame building up as configuration, bandwidth allocation and capture
  // start would leave it for `state`'s stream (formatIndex, maxPacketSize,
  // packetClock, ferProbationLength, msToSkipPackets), without a vendor
  // request or the policy, at `averageFrameTime` (100-ns units): for replaying
  // a packet capture. False with a message for values the driver would never
  // hold, or when memory runs out.
  bool (*prepareReplay)(MinidriverDevice&, const StreamState& state, uint32_t averageFrameTime,
                        std::string& error);

  // The request handler: a device property request, a power state change
  // (D0..D3 as 1..4) and the stream's run state (0 stop .. 3 run), each
  // completed by the class driver when the minidriver passes it on.
  NTSTATUS (*deviceProperty)(MinidriverDevice&, PropertyRequest&);
  NTSTATUS (*changePowerState)(MinidriverDevice&, uint32_t deviceState);
  void (*streamRunState)(MinidriverDevice&, uint32_t runState);
};

// What driver entry hands the class driver.
struct DriverRegistration {
  const CameraCallbacks* callbacks = nullptr;
  uint32_t frameContextSize = sizeof(FrameContext);
  MinidriverDriver* driver = nullptr;
};

// Owns one camera's minidriver state and destroys it through the table.
struct DeviceDeleter {
  const CameraCallbacks* callbacks = nullptr;
  void operator()(MinidriverDevice* device) const {
    if (device != nullptr) callbacks->destroyDevice(device);
  }
};
using DevicePtr = std::unique_ptr<MinidriverDevice, DeviceDeleter>;

inline DevicePtr CreateDevice(const DriverRegistration& registration, CameraClassDriver& services,
                              policy::TransferPolicy* policy) {
  return DevicePtr(registration.callbacks->createDevice(*registration.driver, services, policy),
                   DeviceDeleter{registration.callbacks});
}

}  // namespace zkm37::camclass
