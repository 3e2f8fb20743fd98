// Where the daemon's log lines go: stderr, one line each. Under systemd
// (JOURNAL_STREAM names stderr as the journal's stream) each line starts with
// its priority ("<4>", sd-daemon's prefix), so the journal files it at that
// priority; otherwise lines are plain.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "common/log.h"

namespace zkm37::daemon {

// One whole line, ending in a newline: "<6>zkm37d: driver: TEXT" or
// "zkm37d: driver: TEXT"; the daemon's own lines carry no category.
std::string FormatLogLine(bool journal, log::Category category, log::Severity severity,
                          std::string_view text);

// True when stderr is the journal's stream (JOURNAL_STREAM names its device
// and inode).
bool StderrIsJournal();

class StderrLogSink : public log::Sink {
 public:
  StderrLogSink(std::FILE* out, bool journal) : out_(out), journal_(journal) {}
  void Write(log::Category category, log::Severity severity, std::string_view text) override;

 private:
  std::FILE* out_;
  bool journal_;
  std::mutex mutex_;
};

// The thresholds for a verbosity: 0, problems and the daemon's notices;
// 1 (-v), everything but debug lines; 2 (-v -v), everything.
void SetLogVerbosity(unsigned verbosity);

}  // namespace zkm37::daemon
