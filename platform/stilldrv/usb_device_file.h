// The control channel and the pipe of one still camera, on top of its USB
// device: what the still-mode driver does with each request.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/stilldrv/still_driver.h"
#include "platform/stilldrv/still_usb_device.h"

namespace zkm37::stilldrv {

// Counts the files a backend has open (for callers that want to know that
// nothing was left open).
using OpenFileCounter = std::shared_ptr<std::atomic<int>>;

// The control channel: takes vendor request records (code 0x22000C) and
// performs each as a vendor control transfer; cannot be read.
std::unique_ptr<DeviceFile> MakeControlFile(std::shared_ptr<StillUsbDevice> device,
                                            OpenFileCounter counter = nullptr);

// The pipe "PIPE00": reads the bulk IN endpoint; takes no control requests.
std::unique_ptr<DeviceFile> MakePipeFile(std::shared_ptr<StillUsbDevice> device,
                                         OpenFileCounter counter = nullptr);

// "PATH\PIPE00" names the pipe of interface PATH; anything else names the
// control channel of the interface itself.
struct DevicePath {
  std::string interfacePath;
  bool pipe = false;
};
DevicePath SplitDevicePath(const std::string& path);

}  // namespace zkm37::stilldrv
