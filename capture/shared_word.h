// A value that several threads of the driver read and write without a lock.
//
// The packet path, the worker thread and the diagnostics requests share a few
// counters, records and state words. Each is a plain 32-bit (or smaller) value
// with one writer at a time; a reader may see a slightly old value, and a
// clear that races with an increment may lose that increment. Nothing else is
// promised, so relaxed atomics are enough and cost what plain moves cost.
#pragma once

#include <atomic>

namespace zkm37::capture {

template <typename T>
class SharedWord {
 public:
  constexpr SharedWord() = default;
  constexpr explicit SharedWord(T value) : value_(value) {}
  SharedWord(const SharedWord&) = delete;
  SharedWord& operator=(const SharedWord&) = delete;

  T get() const { return value_.load(std::memory_order_relaxed); }
  void set(T value) { value_.store(value, std::memory_order_relaxed); }
  // Adds one; meant for the word's single writer.
  void Increment() { set(static_cast<T>(get() + 1)); }
  // Sets the new value and returns the old one, as one step.
  T Exchange(T value) { return value_.exchange(value, std::memory_order_relaxed); }

 private:
  std::atomic<T> value_{};
};

}  // namespace zkm37::capture
