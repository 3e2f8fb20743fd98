#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/sync.h"
#include "platform/kernel/virtual_clock.h"

namespace zkm37::kernel {
namespace {

TEST(VirtualClock, SleepsAndTimeOutsCompleteAtOnce) {
  VirtualClock clock(1000);
  const auto realStart = std::chrono::steady_clock::now();
  clock.SleepMs(8000);
  EXPECT_EQ(clock.NowMs(), 9000u);
  Event never(clock, Event::Kind::kNotification);
  EXPECT_FALSE(never.Wait(30000));
  EXPECT_EQ(clock.NowMs(), 39000u);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2));
}

TEST(VirtualClock, ThreadsWakeInDeadlineOrder) {
  VirtualClock clock;
  std::mutex m;
  std::vector<std::pair<int, uint64_t>> log;
  auto sleeper = [&](int id, uint64_t ms) {
    return [&, id, ms] {
      for (int i = 0; i < 3; ++i) {
        clock.SleepMs(ms);
        std::lock_guard lock(m);
        log.emplace_back(id, clock.NowMs());
      }
    };
  };
  {
    Thread a(clock, sleeper(1, 100));
    Thread b(clock, sleeper(2, 250));
    EXPECT_TRUE(a.Join());
    EXPECT_TRUE(b.Join());
  }
  const std::vector<std::pair<int, uint64_t>> want = {{1, 100}, {1, 200}, {2, 250},
                                                      {1, 300}, {2, 500}, {2, 750}};
  EXPECT_EQ(log, want);
}

TEST(VirtualClock, WaitingThreadIsWokenBySetWithoutTimePassing) {
  VirtualClock clock;
  Event go(clock, Event::Kind::kSynchronization);
  Event done(clock, Event::Kind::kNotification);
  std::atomic<uint64_t> wokeAt{0};
  Thread worker(clock, [&] {
    ASSERT_TRUE(go.Wait(5000));
    wokeAt = clock.NowMs();
    done.Set();
  });
  clock.SleepMs(40);  // the worker waits meanwhile
  go.Set();
  ASSERT_TRUE(done.Wait(kInfinite));
  EXPECT_EQ(wokeAt.load(), 40u);
  EXPECT_TRUE(worker.Join());
  EXPECT_FALSE(go.IsSet());  // auto-reset consumed by the worker
}

// A new thread's first step comes when its creator next waits, however soon
// the machine would run it: here the creator sets up in real time after making
// the threads, and both see the finished setup, in the order they were made.
TEST(VirtualClock, NewThreadsBeginOnceTheirCreatorWaits) {
  VirtualClock clock;
  std::mutex m;
  int setup = 0;
  std::vector<std::pair<char, int>> seen;
  auto look = [&](char who) {
    return [&, who] {
      std::lock_guard lock(m);
      seen.emplace_back(who, setup);
    };
  };
  Thread a(clock, look('a'));
  Thread b(clock, look('b'));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(m);
    setup = 3;
  }
  EXPECT_TRUE(a.Join());
  EXPECT_TRUE(b.Join());
  EXPECT_EQ(seen, (std::vector<std::pair<char, int>>{{'a', 3}, {'b', 3}}));
  EXPECT_EQ(clock.NowMs(), 0u);
}

TEST(VirtualClock, BoundedJoinOfAThreadThatDoesNotEnd) {
  VirtualClock clock;
  Event stop(clock, Event::Kind::kNotification);
  Thread stuck(clock, [&] { stop.Wait(); });
  EXPECT_FALSE(stuck.Join(8000));  // the 8-second bounded wait at removal
  EXPECT_EQ(clock.NowMs(), 8000u);
  stop.Set();
  EXPECT_TRUE(stuck.Join());
}

TEST(VirtualClock, MutexHeldAcrossASleepBlocksOthersInVirtualTime) {
  VirtualClock clock;
  Mutex mutex(clock);
  Event holding(clock, Event::Kind::kNotification);
  uint64_t gotAt = 0;
  Thread holder(clock, [&] {
    std::lock_guard lock(mutex);
    holding.Set();
    clock.SleepMs(1000);
  });
  holding.Wait();
  {
    std::lock_guard lock(mutex);  // recursive entry is also allowed
    std::lock_guard again(mutex);
    gotAt = clock.NowMs();
  }
  EXPECT_EQ(gotAt, 1000u);
  EXPECT_TRUE(mutex.TryLockFor(0));
  mutex.unlock();
}

// A clock that passes everything on to another and counts the wakes asked of
// it: every Notify, and every NotifyIf whose change asked for one.
class WakeCountingClock final : public Clock {
 public:
  explicit WakeCountingClock(Clock& inner) : inner_(inner) {}
  uint64_t NowMs() override { return inner_.NowMs(); }
  bool WaitFor(const std::function<bool()>& ready, const std::function<void()>& take,
               uint64_t timeoutMs) override {
    return inner_.WaitFor(ready, take, timeoutMs);
  }
  void Notify(const std::function<void()>& change) override {
    ++wakes;
    inner_.Notify(change);
  }
  void NotifyIf(const std::function<bool()>& change) override {
    inner_.NotifyIf([&] {
      const bool wake = change();
      if (wake) ++wakes;
      return wake;
    });
  }
  uint64_t ThreadStarting() override { return inner_.ThreadStarting(); }
  void ThreadBegins(uint64_t ticket) override { inner_.ThreadBegins(ticket); }
  void ThreadExiting() override { inner_.ThreadExiting(); }

  std::atomic<int> wakes{0};

 private:
  Clock& inner_;
};

// Every other thread waiting on the clock (a camera's idle thread polling,
// say) is woken by a wake; releasing a mutex nobody waited for must not wake
// them, and releasing one somebody waits for must.
TEST(VirtualClock, MutexReleaseWakesWaitersOnlyWhenSomeoneWaitedForIt) {
  VirtualClock virtualClock;
  WakeCountingClock clock(virtualClock);
  Mutex mutex(clock);
  for (int i = 0; i < 3; ++i) {
    std::lock_guard lock(mutex);
    std::lock_guard again(mutex);
  }
  EXPECT_EQ(clock.wakes.load(), 0);

  Event holding(clock, Event::Kind::kNotification);
  Thread holder(clock, [&] {
    std::lock_guard lock(mutex);
    holding.Set();
    clock.SleepMs(1000);
  });
  holding.Wait();
  const int before = clock.wakes.load();
  {
    std::lock_guard lock(mutex);  // waits for the holder's release
    EXPECT_EQ(clock.NowMs(), 1000u);
  }
  EXPECT_GT(clock.wakes.load(), before);
  EXPECT_TRUE(holder.Join());
}

// Threads taking turns on a mutex on the real clock: a release that failed to
// wake a waiter would leave it blocked. No thread ends (which wakes everyone)
// before all turns are taken.
TEST(SystemClock, ContendedMutexHandsOverEveryTime) {
  Clock& clock = SystemClock();
  Mutex mutex(clock);
  Event allDone(clock, Event::Kind::kNotification);
  constexpr int kThreads = 3;
  constexpr int kRounds = 3000;
  int counter = 0;  // guarded by mutex
  std::vector<std::unique_ptr<Thread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::make_unique<Thread>(clock, [&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard lock(mutex);
        if (++counter == kThreads * kRounds) allDone.Set();
        if (i % 64 == 0) std::this_thread::yield();  // hold it while others queue up
      }
      allDone.Wait();
    }));
  }
  const bool done = allDone.Wait(30000);
  allDone.Set();  // a stuck waiter re-checks and goes on, so the threads end
  for (auto& thread : threads) EXPECT_TRUE(thread->Join());
  EXPECT_TRUE(done) << "a thread kept waiting for a mutex that was released";
  std::lock_guard lock(mutex);
  EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(SystemClock, EventTimeoutAndSet) {
  Clock& clock = SystemClock();
  Event e(clock, Event::Kind::kNotification);
  const uint64_t start = clock.NowMs();
  EXPECT_FALSE(e.Wait(20));
  EXPECT_GE(clock.NowMs() - start, 20u);
  Thread t(clock, [&] { e.Set(); });
  EXPECT_TRUE(e.Wait(5000));
  EXPECT_TRUE(e.IsSet());  // notification events stay set
  EXPECT_TRUE(t.Join());
}

}  // namespace
}  // namespace zkm37::kernel
