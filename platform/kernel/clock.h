// Time and blocking for everything that waits.
//
// Every sleep and every wait in zkm37 goes through a Clock, so that tests can
// run timed behaviour (1-second worker passes, 8-second waits, 30-second busy
// polls) in virtual time: instantly and deterministically.
//
// Blocking is built on one primitive, WaitFor: wait until a condition holds or a
// time-out passes. Conditions are evaluated under the clock's own lock, and
// anything that can make a condition true changes its state through Notify,
// under the same lock. Events, mutexes and thread joins are built on these two.
#pragma once

#include <cstdint>
#include <functional>

namespace zkm37::kernel {

inline constexpr uint64_t kInfinite = UINT64_MAX;

class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic milliseconds since an arbitrary origin.
  virtual uint64_t NowMs() = 0;

  // Waits until ready() holds or timeoutMs passes (kInfinite: no time-out).
  // ready() is evaluated under the clock's lock and must not block or call the
  // clock; take() runs once, under the same lock, when the wait succeeds (so a
  // wait can consume what it waited for, as an auto-reset event does).
  // Returns true when ready() held, false on time-out.
  virtual bool WaitFor(const std::function<bool()>& ready, const std::function<void()>& take,
                       uint64_t timeoutMs) = 0;

  // Runs change() under the clock's lock, then wakes every waiter to re-check.
  virtual void Notify(const std::function<void()>& change) = 0;

  // Runs change() under the clock's lock and wakes the waiters only when it
  // returns true: for a change that nobody can be waiting for (a mutex
  // released that no thread found held), which then costs no thread a wake.
  // A clock that cannot tell wakes them always.
  virtual void NotifyIf(const std::function<bool()>& change) {
    Notify([&] { (void)change(); });
  }

  // Threads that block through this clock announce themselves, so a virtual
  // clock knows when all of them are waiting. Thread does this itself.
  // ThreadStarting is called by the creating thread and returns a ticket that
  // the new thread hands to ThreadBegins before its first step. A virtual
  // clock holds the new thread there until the rest wait, so where a thread
  // starts does not depend on how soon the machine schedules it.
  virtual uint64_t ThreadStarting() { return 0; }
  virtual void ThreadBegins(uint64_t /*ticket*/) {}
  virtual void ThreadExiting() {}

  // Relative sleep.
  void SleepMs(uint64_t ms) {
    WaitFor([] { return false; }, nullptr, ms);
  }
};

// The process's real monotonic clock.
Clock& SystemClock();

// Microseconds of the machine's monotonic clock (CLOCK_MONOTONIC), whatever
// Clock a component runs on: for timestamps that another process on this
// machine compares with its own reading.
uint64_t MonotonicUs();

}  // namespace zkm37::kernel
