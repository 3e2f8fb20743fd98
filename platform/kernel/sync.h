// Events, mutexes and threads whose waits go through a Clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/kernel/clock.h"

namespace zkm37::kernel {

// A kernel event. A notification event stays signalled until Reset; a
// synchronisation (auto-reset) event releases one waiter and resets itself.
class Event {
 public:
  enum class Kind { kNotification, kSynchronization };

  Event(Clock& clock, Kind kind, bool signaled = false)
      : clock_(clock), kind_(kind), signaled_(signaled) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet();
  // True when the event was signalled within timeoutMs (kInfinite: no limit).
  bool Wait(uint64_t timeoutMs = kInfinite);

 private:
  Clock& clock_;
  const Kind kind_;
  bool signaled_;  // guarded by the clock's lock
};

// A recursive kernel mutex: the owner may take it again.
class Mutex {
 public:
  explicit Mutex(Clock& clock) : clock_(clock) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  bool TryLockFor(uint64_t timeoutMs);
  void unlock();

 private:
  Clock& clock_;
  std::thread::id owner_{};  // guarded by the clock's lock
  int depth_ = 0;
  // A thread found the mutex held since it was last released (guarded by the
  // clock's lock): only then does a release wake the clock's waiters.
  bool contended_ = false;
};

// A thread that takes part in its clock's time while it runs.
class Thread {
 public:
  Thread(Clock& clock, std::function<void()> body);
  ~Thread();  // joins (without a time-out) if still joinable
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Waits up to timeoutMs for the thread to end; true when it ended (and is
  // joined). On false the thread runs on and may be waited for again.
  bool Join(uint64_t timeoutMs = kInfinite);
  // Gives up on a thread that did not end; it finishes on its own.
  void Detach();
  bool joinable() const { return thread_.joinable(); }

 private:
  Clock& clock_;
  std::shared_ptr<bool> finished_;  // guarded by the clock's lock
  std::thread thread_;
};

}  // namespace zkm37::kernel
