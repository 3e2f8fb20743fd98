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

void CameraJobs::Post(std::function<void()> work, std::function<void()> answer) {
  if (pending_++ == 0 && busyChanged_) busyChanged_(true);
  QMetaObject::invokeMethod(
      runner_,
      [this, work = std::move(work), answer = std::move(answer)]() mutable {
        if (!stopping_) work();
        QMetaObject::invokeMethod(
            receiver_,
            [this, answer = std::move(answer)] {
              if (answer) answer();
              if (--pending_ == 0 && busyChanged_) busyChanged_(false);
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

}  // namespace zkm37::browser
