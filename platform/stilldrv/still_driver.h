// The still-mode driver layer: what the still camera library asks of the
// still-mode USB driver and of device-interface enumeration.
//
// The library lists the present interfaces of the still-camera class, opens an
// interface path (the control channel) and the same path followed by "\PIPE00"
// (the bulk data pipe), sends vendor request records through device control
// code 0x22000C on the control channel and reads bulk data from the pipe.
//
// Interface paths name their backend: "emu:FOLDER" for an emulated camera,
// "usb:BUS-PORT[.PORT...]" for a camera on the USB bus.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/kernel/clock.h"
#include "platform/stilldrv/still_identity.h"

namespace zkm37::stilldrv {

enum class EnumResult {
  kOk,
  kNoMoreItems,  // the index is past the last interface
  kFailed,       // this interface cannot be queried; later ones may still exist
};

// A snapshot of the present interfaces of one class, numbered from 0.
class InterfaceList {
 public:
  virtual ~InterfaceList() = default;
  virtual EnumResult Interface(uint32_t index) = 0;
  // The interface's path; false when its detail cannot be read.
  virtual bool InterfacePath(uint32_t index, std::string* path) = 0;
};

// An open control channel or pipe.
class DeviceFile {
 public:
  virtual ~DeviceFile() = default;

  // A device control request. `input` and `output` are the request's buffers
  // (for the vendor request code: the same 20-byte record). `data` is the data
  // buffer that the record's data address names on the other platform; its
  // size is the record's data length.
  virtual bool IoControl(uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output,
                         std::span<uint8_t> data) = 0;

  // Reads up to buffer.size() bytes; false on failure.
  virtual bool Read(std::span<uint8_t> buffer, uint32_t* bytesRead) = 0;
};

class StillDriver {
 public:
  virtual ~StillDriver() = default;

  // The present interfaces of `interfaceClass`; null when the list cannot be
  // obtained. A class without devices gives an empty list.
  virtual std::unique_ptr<InterfaceList> ClassDevices(const Guid& interfaceClass) = 0;

  // Opens an interface path or its pipe ("PATH\PIPE00"); null on failure, with
  // an errno value in *lastError.
  virtual std::unique_ptr<DeviceFile> Open(const std::string& path, int* lastError) = 0;
};

// The driver of this machine: emulated cameras from ZKM37_STILL_EMULATOR (when
// set) followed by the cameras on the USB bus, the emulated cameras' time
// kept by `clock`.
std::unique_ptr<StillDriver> MakeSystemStillDriver(kernel::Clock& clock);

// What the interface paths of emulated still cameras start with.
inline constexpr const char* kEmulatedPathPrefix = "emu:";

// The driver for emulated still cameras is a plug-in: a program that wants them
// (with ZKM37_STILL_EMULATOR set) installs its maker before the system driver
// is first used (see emulator/still/emulated_driver.h); without one the
// variable is ignored and only USB cameras are listed.
using EmulatedDriverMaker = std::unique_ptr<StillDriver> (*)(kernel::Clock& clock,
                                                             const std::string& root);
void InstallEmulatedDriver(EmulatedDriverMaker maker);

}  // namespace zkm37::stilldrv
