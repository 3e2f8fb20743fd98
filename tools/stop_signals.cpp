#include "tools/stop_signals.h"

#include <csignal>

namespace zkm37::tools {
namespace {

volatile std::sig_atomic_t gStopped = 0;
void (*gAlso)() = nullptr;

void OnStopSignal(int) {
  gStopped = 1;
  if (gAlso != nullptr) gAlso();
}

}  // namespace

void CatchStopSignals(void (*also)(), bool secondEndsProcess) {
  gAlso = also;
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  stop.sa_flags = secondEndsProcess ? SA_RESETHAND : 0;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
}

bool StopSignalled() {
  return gStopped != 0;
}

}  // namespace zkm37::tools
