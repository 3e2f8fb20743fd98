// The class driver's services over a USB video device (the emulated camera in
// tests): the class-driver layer's own implementation, under the name the
// capture tests use.
#pragma once

#include "platform/usbcam/device_class_driver.h"

namespace zkm37::capture::testing {

using UsbClassDriver = usbcam::DeviceClassDriver;

}  // namespace zkm37::capture::testing
