#include "shellext/browser/camera_jobs.h"

#include <QMetaObject>

namespace zkm37::browser {

CameraJobs::CameraJobs(QObject* receiver) : receiver_(receiver), runner_(new QObject) {
  thread_.setObjectName("camera");
  runner_->moveToThread(&thread_);
  QObject::connect(&thread_, &QThread::finished, runner_, &QObject::deleteLater);
  thread_.start();
}

CameraJobs::~CameraJobs() {
  stopping_ = true;
  thread_.quit();
  thread_.wait();
}

void CameraJobs::Post(std::function<void()> work, std::function<void()> answer, Priority priority) {
  if (pending_++ == 0 && busyChanged_) busyChanged_(true);
  {
    std::lock_guard lock(queueLock_);
    (priority == Priority::kAsked ? asked_ : background_)
        .push_back({std::move(work), std::move(answer)});
  }
  // One turn a job: each turn takes the job that is due then.
  QMetaObject::invokeMethod(
      runner_, [this] { RunNext(); }, Qt::QueuedConnection);
}

void CameraJobs::RunNext() {
  Job job;
  {
    std::lock_guard lock(queueLock_);
    std::deque<Job>& queue = asked_.empty() ? background_ : asked_;
    if (queue.empty()) return;
    job = std::move(queue.front());
    queue.pop_front();
  }
  if (!stopping_) job.work();
  QMetaObject::invokeMethod(
      receiver_,
      [this, answer = std::move(job.answer)] {
        if (answer) answer();
        if (--pending_ == 0 && busyChanged_) busyChanged_(false);
      },
      Qt::QueuedConnection);
}

}  // namespace zkm37::browser
