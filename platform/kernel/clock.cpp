#include "platform/kernel/clock.h"

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zkm37::kernel {
namespace {

class RealClock final : public Clock {
 public:
  uint64_t NowMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }

  bool WaitFor(const std::function<bool()>& ready, const std::function<void()>& take,
               uint64_t timeoutMs) override {
    std::unique_lock lock(mutex_);
    const auto start = std::chrono::steady_clock::now();
    const bool forever = timeoutMs == kInfinite;
    const auto deadline =
        forever ? std::chrono::steady_clock::time_point::max()
                : start + std::chrono::milliseconds(std::min<uint64_t>(timeoutMs, 1ull << 40));
    for (;;) {
      if (ready()) {
        if (take) take();
        return true;
      }
      if (forever) {
        changed_.wait(lock);
      } else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        // A change may arrive just as time runs out, so the condition gets a last test.
        if (ready()) {
          if (take) take();
          return true;
        }
        return false;
      }
    }
  }

  void Notify(const std::function<void()>& change) override {
    {
      std::lock_guard lock(mutex_);
      if (change) change();
    }
    // Waking after the unlock spares waiters from blocking on the mutex at once.
    changed_.notify_all();
  }

  void NotifyIf(const std::function<bool()>& change) override {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      wake = change();
    }
    if (wake) changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace

uint64_t MonotonicUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace zkm37::kernel
