#include "stillcam/still_environment.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/kernel/virtual_clock.h"

namespace zkm37::stillcam {
namespace {

std::mutex g_mutex;
StillEnvironment g_override;  // in effect when its driver is set

// The process's environment: the system driver on the real clock, or, with
// ZKM37_VIRTUAL_TIME=1 (emulated cameras only), on a virtual clock whose time
// stands still while the process's first thread runs, so that the cameras'
// busy times and the library's polls take no time. Made at first use, kept
// until ReleaseProcessEnvironment.
struct ProcessParts {
  std::unique_ptr<kernel::VirtualClock> virtualClock;
  std::unique_ptr<stilldrv::StillDriver> driver;
};
ProcessParts* g_process = nullptr;  // guarded by g_mutex

StillEnvironment ProcessEnvironment() {
  std::lock_guard lock(g_mutex);
  if (g_process == nullptr) {
    auto* parts = new ProcessParts;
    const char* v = std::getenv("ZKM37_VIRTUAL_TIME");
    if (v && std::strcmp(v, "1") == 0)
      parts->virtualClock = std::make_unique<kernel::VirtualClock>();
    kernel::Clock& clock = parts->virtualClock ? *parts->virtualClock : kernel::SystemClock();
    parts->driver = stilldrv::MakeSystemStillDriver(clock);
    g_process = parts;
  }
  return StillEnvironment{g_process->driver.get(), g_process->virtualClock
                                                       ? g_process->virtualClock.get()
                                                       : &kernel::SystemClock()};
}

}  // namespace

void ReleaseProcessEnvironment() {
  ProcessParts* parts = nullptr;
  {
    std::lock_guard lock(g_mutex);
    parts = std::exchange(g_process, nullptr);
  }
  delete parts;
}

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
