// The class driver's contract as the driver names it: the services it asks of
// the class driver and the records the two pass each other
// (platform/camclass).
#pragma once

#include "platform/camclass/class_driver_services.h"
#include "platform/camclass/minidriver.h"

namespace zkm37::capture {

using camclass::CameraCallbacks;
using camclass::CameraClassDriver;
using camclass::DriverRegistration;
using camclass::FrameContext;
using camclass::InterfaceDescription;
using camclass::PacketResult;
using camclass::PipeDescription;
using camclass::VendorDirection;

}  // namespace zkm37::capture
