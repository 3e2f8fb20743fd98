#include "stillcam/still_environment.h"

#include <mutex>

namespace zkm37::stillcam {
namespace {

std::mutex g_mutex;
StillEnvironment g_override;  // in effect when its driver is set

}  // namespace

StillEnvironment CurrentStillEnvironment() {
  {
    std::lock_guard lock(g_mutex);
    if (g_override.driver) return g_override;
  }
  return {&stilldrv::SystemStillDriver(), &kernel::SystemClock()};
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
