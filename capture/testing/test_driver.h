// The driver on a test machine, in two layers:
//   TestDriver       a virtual clock, a registry in a temporary file, a test
//                    platform and a decoder (a stand-in unless the test picks
//                    another), with the driver-wide context on them, entered
//                    as the class driver enters it before the first camera;
//   RecordingDevice  that driver with one camera whose control endpoint is a
//                    recording stand-in, and the camera's device context.
// Test fixtures derive from one of them (beside ::testing::Test); the driver
// with an emulated camera is in emulated_device.h, and the whole driver
// driven through its callback table in driver_rig.h.
#pragma once

#include <cstdlib>

#include "capture/device_context.h"
#include "capture/lifecycle.h"
#include "capture/testing/recording_camera.h"
#include "capture/testing/stand_in_decoder.h"
#include "capture/testing/temp_registry.h"
#include "capture/testing/test_platform.h"
#include "platform/kernel/virtual_clock.h"

namespace zkm37::capture::testing {

template <typename Decoder = StandInDecoder>
struct TestDriver {
  TestDriver() {
    driver.platform = &platform;
    if (!NT_SUCCESS(Enter())) std::abort();
  }

  // Driver entry (again, after a test changed what it reads); the table it
  // hands out lands in `registration`.
  NTSTATUS Enter() { return DriverEntry(driver, registration); }

  kernel::VirtualClock clock;
  TempRegistry registry;
  TestPlatform platform;
  Decoder decoder;
  DriverContext driver{clock, registry.get(), decoder};
  camclass::DriverRegistration registration;
};

struct RecordingDevice : TestDriver<> {
  RecordingCamera camera;
  DeviceContext ctx{driver, camera};
};

}  // namespace zkm37::capture::testing
