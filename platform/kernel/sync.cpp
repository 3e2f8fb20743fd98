#include "platform/kernel/sync.h"

#include <utility>

namespace zkm37::kernel {

void Event::Set() {
  clock_.Notify([this] { signaled_ = true; });
}

void Event::Reset() {
  clock_.Notify([this] { signaled_ = false; });
}

bool Event::IsSet() {
  bool value = false;
  clock_.Notify([&] { value = signaled_; });
  return value;
}

bool Event::Wait(uint64_t timeoutMs) {
  return clock_.WaitFor([this] { return signaled_; },
                        [this] {
                          if (kind_ == Kind::kSynchronization) signaled_ = false;
                        },
                        timeoutMs);
}

bool Mutex::TryLockFor(uint64_t timeoutMs) {
  const auto me = std::this_thread::get_id();
  return clock_.WaitFor(
      [this, me] {
        if (depth_ == 0 || owner_ == me) return true;
        // Whoever waits re-checks after every wake and marks it again.
        contended_ = true;
        return false;
      },
      [this, me] {
        owner_ = me;
        ++depth_;
      },
      timeoutMs);
}

void Mutex::lock() {
  TryLockFor(kInfinite);
}

void Mutex::unlock() {
  // An uncontended release wakes nobody: every other thread waiting on the
  // clock (an idle thread's poll, say) would only look and sleep again.
  clock_.NotifyIf([this] {
    if (depth_ == 0 || --depth_ > 0) return false;
    owner_ = std::thread::id{};
    return std::exchange(contended_, false);
  });
}

Thread::Thread(Clock& clock, std::function<void()> body)
    : clock_(clock), finished_(std::make_shared<bool>(false)) {
  const uint64_t ticket = clock_.ThreadStarting();
  thread_ = std::thread([&clock = clock_, finished = finished_, body = std::move(body), ticket] {
    clock.ThreadBegins(ticket);
    body();
    clock.Notify([&] { *finished = true; });
    clock.ThreadExiting();
  });
}

Thread::~Thread() {
  // Through the clock, so that a virtual clock sees this thread wait and lets
  // a thread that has not begun yet take its steps.
  Join();
}

bool Thread::Join(uint64_t timeoutMs) {
  if (!thread_.joinable()) return true;
  auto finished = finished_;
  if (!clock_.WaitFor([&] { return *finished; }, nullptr, timeoutMs)) return false;
  thread_.join();
  return true;
}

void Thread::Detach() {
  if (thread_.joinable()) thread_.detach();
}

}  // namespace zkm37::kernel
