#include "rawconv/helper_thread.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <new>
#include <thread>
#include <utility>

namespace zkm37::rawconv {
namespace {

// The helper's side: waits for a job, runs it, says so.
struct Helper {
  std::mutex mutex;
  std::condition_variable changed;
  void (*job)(void*) = nullptr;
  void* arg = nullptr;
  bool done = false;
  bool quit = false;
  std::thread thread;

  void Loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return job != nullptr || quit; });
      if (job == nullptr) return;
      void (*const run)(void*) = job;
      void* const runArg = arg;
      lock.unlock();
      run(runArg);
      lock.lock();
      job = nullptr;
      done = true;
      changed.notify_all();
    }
  }
};

std::mutex g_lock;
// Kept until Stop: the thread waits on it. A child made by fork has no such
// thread, so the helper is made anew in another process.
Helper* g_helper = nullptr;
pid_t g_helperProcess = 0;

Helper* TheHelper() {
  if (g_helper && g_helperProcess == getpid()) return g_helper;
  g_helper = nullptr;
  auto* helper = new (std::nothrow) Helper;
  if (!helper) return nullptr;
  try {
    helper->thread = std::thread(&Helper::Loop, helper);
  } catch (...) {
    delete helper;
    return nullptr;
  }
  g_helper = helper;
  g_helperProcess = getpid();
  return helper;
}

}  // namespace

void HelperThread::Stop() {
  std::lock_guard held(g_lock);
  Helper* helper = std::exchange(g_helper, nullptr);
  if (helper == nullptr) return;
  if (g_helperProcess != getpid()) {
    // A forked child's copy: its thread runs in the parent only.
    helper->thread.detach();
    return;
  }
  {
    std::lock_guard lock(helper->mutex);
    helper->quit = true;
  }
  helper->changed.notify_all();
  helper->thread.join();
  delete helper;
}

std::unique_lock<std::mutex> HelperThread::TryLock() {
  return std::unique_lock(g_lock, std::try_to_lock);
}

void HelperThread::RunErased(void (*beside)(void*), void* besideArg, void (*own)(void*),
                             void* ownArg) {
  Helper* helper = TheHelper();
  if (!helper) {
    own(ownArg);
    beside(besideArg);
    return;
  }
  {
    std::lock_guard lock(helper->mutex);
    helper->job = beside;
    helper->arg = besideArg;
    // Otherwise the true left by the previous job would end the wait below at once.
    helper->done = false;
  }
  helper->changed.notify_all();
  own(ownArg);
  std::unique_lock lock(helper->mutex);
  // The job may use objects on the caller's stack, so this must not return earlier.
  helper->changed.wait(lock, [&] { return helper->done; });
}

namespace {

constexpr size_t kAlign = 64;

std::byte* Aligned(std::byte* p) {
  const auto addr = reinterpret_cast<uintptr_t>(p);
  // An address 16 past a multiple of 64 moves up 48; the outer remainder makes an aligned one move
  // 0, not 64.
  return p + ((kAlign - addr % kAlign) % kAlign);
}

}  // namespace

WorkerStorage::WorkerStorage(std::unique_ptr<std::byte[]>& kept, size_t bytes)
    : helper_(HelperThread::TryLock()) {
  std::unique_ptr<std::byte[]>& block = helper_.owns_lock() ? kept : own_;
  // The extra 64 bytes cover that shift. An existing block is reused unmeasured, so callers
  // sharing `kept` must pass the same size.
  if (!block) block.reset(new (std::nothrow) std::byte[bytes + kAlign]);
  if (block) data_ = Aligned(block.get());
}

}  // namespace zkm37::rawconv
