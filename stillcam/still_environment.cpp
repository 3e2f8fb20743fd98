#include "stillcam/still_environment.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/kernel/virtual_clock.h"

namespace zkm37::stillcam {
namespace {

std::mutex g_mutex;
StillEnvironment g_override;  // in effect when its driver is set

// The process's environment: the system driver on the real clock, or, with
// ZKM37_VIRTUAL_TIME=1 (emulated cameras only), on a virtual clock whose time
// stands still while the process's first thread runs, so that the cameras'
// busy times and the library's polls take no time. Made once, kept for the
// life of the process.
StillEnvironment ProcessEnvironment() {
  static const StillEnvironment environment = [] {
    const char* v = std::getenv("ZKM37_VIRTUAL_TIME");
    if (v && std::strcmp(v, "1") == 0) {
      auto* clock = new kernel::VirtualClock();
      return StillEnvironment{stilldrv::MakeSystemStillDriver(*clock).release(), clock};
    }
    return StillEnvironment{&stilldrv::SystemStillDriver(), &kernel::SystemClock()};
  }();
  return environment;
}

}  // namespace

StillEnvironment CurrentStillEnvironment() {
  {
    std::lock_guard lock(g_mutex);
    if (g_override.driver) return g_override;
  }
  return ProcessEnvironment();
}

ScopedStillEnvironment::ScopedStillEnvironment(stilldrv::StillDriver& driver,
                                               kernel::Clock& clock) {
  std::lock_guard lock(g_mutex);
  previous_ = g_override;
  g_override = {&driver, &clock};
}

ScopedStillEnvironment::~ScopedStillEnvironment() {
  std::lock_guard lock(g_mutex);
  g_override = previous_;
}

}  // namespace zkm37::stillcam
