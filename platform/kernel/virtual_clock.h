// A clock for tests: time stands still while any participating thread runs,
// and jumps to the earliest deadline once all of them are waiting.
//
// The thread that creates the clock participates; threads started through
// kernel::Thread participate while they run; any other thread can take part
// for a scope with VirtualClock::Participant. A sleep of a second or a wait of
// eight completes at once, and which waiter wakes first is decided by virtual
// deadlines alone, so tests are deterministic.
//
// A thread started through kernel::Thread takes its first step only once every
// other participant waits (threads started together begin in the order they
// were made): its creator runs on to its next wait first, whatever the
// machine's scheduler does. Without this a new thread would look at shared
// state (a device state its creator is still setting up) at a moment that
// depends on the load of the machine.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/kernel/clock.h"

namespace zkm37::kernel {

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(uint64_t startMs = 0);
  ~VirtualClock() override;

  uint64_t NowMs() override;
  bool WaitFor(const std::function<bool()>& ready, const std::function<void()>& take,
               uint64_t timeoutMs) override;
  void Notify(const std::function<void()>& change) override;
  void NotifyIf(const std::function<bool()>& change) override;
  uint64_t ThreadStarting() override;
  void ThreadBegins(uint64_t ticket) override;
  void ThreadExiting() override;

  // Moves time forward by ms as if the calling participant slept that long
  // while every other participant ran to its next wait.
  void Advance(uint64_t ms) { SleepMs(ms); }

  class Participant {
   public:
    explicit Participant(VirtualClock& clock) : clock_(clock) { clock_.AddParticipant(); }
    ~Participant() { clock_.ThreadExiting(); }
    Participant(const Participant&) = delete;
    Participant& operator=(const Participant&) = delete;

   private:
    VirtualClock& clock_;
  };

 private:
  struct Waiter {
    const std::function<bool()>* ready;
    uint64_t deadline;
  };

  // With the lock held: advances time when every participant waits and none
  // of them can go on.
  void MaybeAdvanceLocked();
  // A thread already running takes part from now on.
  void AddParticipant();
  // With the lock held: every participant but the calling beginner waits for
  // something not yet due, or is a thread made but not yet begun.
  bool OthersWaitLocked() const;

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t now_;
  int participants_ = 1;
  std::vector<Waiter*> waiters_;
  std::deque<uint64_t> unbegun_;  // tickets of threads made but not yet begun, in order
  uint64_t nextTicket_ = 0;
};

}  // namespace zkm37::kernel
