// What the still library runs on: the still-mode driver that finds and opens
// cameras, and the clock that its polls sleep on.
//
// The process uses the system driver (emulated cameras from
// ZKM37_STILL_EMULATOR, then USB cameras) and the real clock. Tests put their
// own driver and a virtual clock in place for a scope.
#pragma once

#include "platform/kernel/clock.h"
#include "platform/stilldrv/still_driver.h"

namespace zkm37::stillcam {

struct StillEnvironment {
  stilldrv::StillDriver* driver = nullptr;
  kernel::Clock* clock = nullptr;
};

// The environment in effect.
StillEnvironment CurrentStillEnvironment();

// Lets go of the process's own driver (and with it the USB context and its
// event thread) when the library is unloaded. Nothing may use a camera
// opened through it afterwards; a later call makes a new one.
void ReleaseProcessEnvironment();

// Puts a driver and a clock in place until the end of the scope. Not for use
// while another thread is inside the library.
class ScopedStillEnvironment {
 public:
  ScopedStillEnvironment(stilldrv::StillDriver& driver, kernel::Clock& clock);
  ~ScopedStillEnvironment();
  ScopedStillEnvironment(const ScopedStillEnvironment&) = delete;
  ScopedStillEnvironment& operator=(const ScopedStillEnvironment&) = delete;

 private:
  StillEnvironment previous_;
};

}  // namespace zkm37::stillcam
