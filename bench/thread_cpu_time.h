// The calling thread's CPU time, for benchmarks that count it themselves.
#pragma once

#include <time.h>

namespace zkm37::bench {

inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace zkm37::bench
