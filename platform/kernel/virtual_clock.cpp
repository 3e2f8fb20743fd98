#include "platform/kernel/virtual_clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zkm37::kernel {

VirtualClock::VirtualClock(uint64_t startMs) : now_(startMs) {}

VirtualClock::~VirtualClock() = default;

uint64_t VirtualClock::NowMs() {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::AddParticipant() {
  std::lock_guard lock(mutex_);
  ++participants_;
}

uint64_t VirtualClock::ThreadStarting() {
  std::lock_guard lock(mutex_);
  ++participants_;
  const uint64_t ticket = nextTicket_++;
  unbegun_.push_back(ticket);
  return ticket;
}

void VirtualClock::ThreadExiting() {
  std::lock_guard lock(mutex_);
  --participants_;
  changed_.notify_all();  // a thread waiting to begin may go now
  MaybeAdvanceLocked();
}

bool VirtualClock::OthersWaitLocked() const {
  if (static_cast<int>(waiters_.size() + unbegun_.size()) < participants_) return false;
  for (const Waiter* w : waiters_) {
    if ((*w->ready)() || w->deadline <= now_) return false;  // that one can go on
  }
  return true;
}

void VirtualClock::ThreadBegins(uint64_t ticket) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return unbegun_.front() == ticket && OthersWaitLocked(); });
  unbegun_.pop_front();
  changed_.notify_all();  // the next thread made, if any, checks its turn
}

void VirtualClock::MaybeAdvanceLocked() {
  // Someone is running, or a new thread is yet to take its first step.
  if (static_cast<int>(waiters_.size()) < participants_) return;
  uint64_t earliest = kInfinite;
  for (const Waiter* w : waiters_) {
    if ((*w->ready)() || w->deadline <= now_) {
      changed_.notify_all();  // that waiter can go on; time stays
      return;
    }
    earliest = std::min(earliest, w->deadline);
  }
  if (earliest == kInfinite) {
    if (!waiters_.empty()) {
      std::fprintf(stderr, "virtual clock: all %d participating threads wait forever (deadlock)\n",
                   participants_);
      std::abort();
    }
    return;
  }
  now_ = earliest;
  changed_.notify_all();
}

bool VirtualClock::WaitFor(const std::function<bool()>& ready, const std::function<void()>& take,
                           uint64_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (ready()) {
    if (take) take();
    return true;
  }
  Waiter self{&ready, timeoutMs == kInfinite || timeoutMs > kInfinite - now_ ? kInfinite
                                                                             : now_ + timeoutMs};
  waiters_.push_back(&self);
  // A thread waiting to begin goes once this one waits too.
  if (!unbegun_.empty()) changed_.notify_all();
  bool result = false;
  for (;;) {
    if (ready()) {
      if (take) take();
      result = true;
      break;
    }
    if (self.deadline <= now_) break;
    MaybeAdvanceLocked();
    if (self.deadline <= now_ || ready()) continue;
    changed_.wait(lock);
  }
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
  // Leaving may let the remaining waiters' time move on.
  changed_.notify_all();
  return result;
}

void VirtualClock::Notify(const std::function<void()>& change) {
  std::lock_guard lock(mutex_);
  if (change) change();
  changed_.notify_all();
}

void VirtualClock::NotifyIf(const std::function<bool()>& change) {
  std::lock_guard lock(mutex_);
  if (change()) changed_.notify_all();
}

}  // namespace zkm37::kernel
