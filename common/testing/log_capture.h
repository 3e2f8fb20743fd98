// Tests' view of the log: while a LogCapture lives, it is the sink and every
// category passes everything; it keeps the lines it was given.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log.h"

namespace zkm37::log::testing {

struct CapturedLine {
  Category category;
  Severity severity;
  std::string text;
  bool operator==(const CapturedLine&) const = default;
};

class LogCapture : public Sink {
 public:
  LogCapture() {
    SetSink(this);
    SetThresholdAll(Severity::kDebug);
  }
  ~LogCapture() override { SetSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void Write(Category category, Severity severity, std::string_view text) override {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back({category, severity, std::string(text)});
  }
  // The lines so far, and forgets them.
  std::vector<CapturedLine> Take() {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<CapturedLine> lines_;
};

}  // namespace zkm37::log::testing
