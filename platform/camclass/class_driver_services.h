// What the driver asks of the camera class driver, the layer that owns the
// camera's USB pipes and isochronous transfers.
//
// The class driver calls the driver's callbacks (packets, raw frames,
// lifecycle); in the other direction the driver needs only two services of it:
// one vendor control transfer at a time, and the choice of an alternate setting
// of the camera's video interface. Both block until the bus has answered, so
// they are called only where blocking is allowed (never from the packet path).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/status.h"

namespace zkm37::camclass {

enum class VendorDirection : uint8_t {
  kOut,  // host to camera; this driver's OUT requests carry no data stage
  kIn,   // camera to host: the data stage fills the buffer
};

// One pipe of the interface as the class driver describes it.
struct PipeDescription {
  uint8_t endpointAddress = 0;
  uint16_t maxPacketSize = 0;    // of the interface's current alternate setting
  uint32_t maxTransferSize = 0;  // the most the class driver moves in one transfer
};

// The camera's video interface: which alternate setting is wanted or selected,
// and its pipes (the first carries the video packets).
struct InterfaceDescription {
  static constexpr size_t kMaxPipes = 4;

  uint8_t interfaceNumber = 0;
  uint8_t alternateSetting = 0;
  uint8_t pipeCount = 0;
  std::array<PipeDescription, kMaxPipes> pipes{};
};

class CameraClassDriver {
 public:
  virtual ~CameraClassDriver() = default;

  // One vendor-type control transfer on the default pipe, finished when the
  // call returns; `buffer` holds the data stage (empty for no data stage) and
  // is filled by IN requests. Returns the transfer's status.
  virtual NTSTATUS ControlVendorCommand(VendorDirection direction, uint8_t request, uint16_t value,
                                        uint16_t index, std::span<uint8_t> buffer) = 0;

  // Asks the bus for `iface.alternateSetting`. Succeeds only when the bus
  // grants it; the first pipe of `iface` then carries that setting's maximum
  // packet size.
  virtual NTSTATUS SelectAlternateInterface(InterfaceDescription& iface) = 0;
};

}  // namespace zkm37::camclass
