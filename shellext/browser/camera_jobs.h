// Camera work off the window's thread: jobs run one after another on one
// worker thread (the camera takes one request at a time), and each job's
// answer runs afterwards on the thread of the object that posted it. What a
// person asked for goes before background work (thumbnails).
#pragma once

#include <QObject>
#include <QThread>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace zkm37::browser {

class CameraJobs final {
 public:
  enum class Priority { kAsked, kBackground };

  // Answers run on `receiver`'s thread. The jobs object lives inside the
  // receiver's lifetime (a member of it).
  explicit CameraJobs(QObject* receiver);
  // Waits for the running job; the queued ones are dropped.
  ~CameraJobs();
  CameraJobs(const CameraJobs&) = delete;
  CameraJobs& operator=(const CameraJobs&) = delete;

  // `work` runs on the worker thread, then `answer` (if any) on the receiver's.
  void Post(std::function<void()> work, std::function<void()> answer = {},
            Priority priority = Priority::kAsked);
  // Jobs posted whose answers have not run yet.
  int pending() const { return pending_.load(); }
  // Called on the receiver's thread when pending() turns from 0 or to 0.
  void OnBusyChanged(std::function<void(bool)> changed) { busyChanged_ = std::move(changed); }

 private:
  struct Job {
    std::function<void()> work;
    std::function<void()> answer;
  };
  // On the worker: the first asked-for job, else the first background one.
  void RunNext();

  QObject* receiver_;
  QThread thread_;
  QObject* runner_;  // lives on thread_
  std::mutex queueLock_;
  std::deque<Job> asked_;
  std::deque<Job> background_;
  std::atomic<int> pending_{0};
  std::atomic<bool> stopping_{false};
  std::function<void(bool)> busyChanged_;
};

}  // namespace zkm37::browser
