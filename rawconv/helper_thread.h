// A second thread for the fast conversions, started on first use and kept
// for the process. Starting a thread for each conversion costs more than a
// small picture's whole conversion takes on the second core: the start
// itself, and the kernel clearing the stack and the caches' entries for it
// when the thread ends.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

namespace zkm37::rawconv {

// Held by one conversion at a time: the helper thread and whatever storage
// the conversion's owner keeps with it.
class HelperThread {
 public:
  // The lock on the helper, taken only when it is free: a conversion that
  // does not get it runs on its own thread with storage of its own.
  static std::unique_lock<std::mutex> TryLock();

  // Ends the helper thread (when the library that holds it is unloaded); a
  // later conversion starts a new one.
  static void Stop();

  // Runs `beside` on the helper thread while `own` runs on this one, and
  // returns when both have finished; runs both here when no helper can be
  // had. The caller holds the lock from TryLock.
  template <typename Beside, typename Own>
  static void Run(Beside& beside, Own& own) {
    RunErased([](void* p) { (*static_cast<Beside*>(p))(); }, &beside,
              [](void* p) { (*static_cast<Own*>(p))(); }, &own);
  }

 private:
  static void RunErased(void (*beside)(void*), void* besideArg, void (*own)(void*), void* ownArg);
};

// The workers' storage of one fast conversion: the block kept for the
// process (`kept`, allocated on first use) together with the helper thread
// when the helper is free, else a block allocated for this conversion alone,
// so that conversions running at the same time never share rows. The block
// is aligned to 64 bytes.
class WorkerStorage {
 public:
  WorkerStorage(std::unique_ptr<std::byte[]>& kept, size_t bytes);

  // Null when the memory could not be had.
  std::byte* data() const { return data_; }

  // Runs `top` here and `bottom` on the helper thread when this conversion
  // holds it, else one after the other here.
  template <typename Top, typename Bottom>
  void RunHalves(Top& top, Bottom& bottom) const {
    if (helper_.owns_lock()) {
      HelperThread::Run(bottom, top);
    } else {
      top();
      bottom();
    }
  }

 private:
  std::unique_lock<std::mutex> helper_;
  std::unique_ptr<std::byte[]> own_;
  std::byte* data_ = nullptr;
};

}  // namespace zkm37::rawconv
