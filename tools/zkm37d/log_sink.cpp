#include "tools/zkm37d/log_sink.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdlib>

namespace zkm37::daemon {

std::string FormatLogLine(bool journal, log::Category category, log::Severity severity,
                          std::string_view text) {
  std::string line;
  if (journal) {
    line += '<';
    line += static_cast<char>('0' + static_cast<int>(severity));
    line += '>';
  }
  line += "zkm37d: ";
  if (category != log::Category::kDaemon) {
    line += log::CategoryName(category);
    line += ": ";
  }
  line += text;
  line += '\n';
  return line;
}

bool StderrIsJournal() {
  // "DEVICE:INODE" of the journal's stream; a child that got the variable but
  // writes its stderr elsewhere is not talking to the journal.
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  uintmax_t device = 0, inode = 0;
  if (std::sscanf(stream, "%" SCNuMAX ":%" SCNuMAX, &device, &inode) != 2) return false;
  struct stat st {};
  if (fstat(2, &st) != 0) return false;
  return static_cast<uintmax_t>(st.st_dev) == device && static_cast<uintmax_t>(st.st_ino) == inode;
}

void StderrLogSink::Write(log::Category category, log::Severity severity, std::string_view text) {
  const std::string line = FormatLogLine(journal_, category, severity, text);
  std::lock_guard<std::mutex> hold(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void SetLogVerbosity(unsigned verbosity) {
  using log::Severity;
  if (verbosity >= 2) {
    log::SetThresholdAll(Severity::kDebug);
  } else if (verbosity == 1) {
    log::SetThresholdAll(Severity::kInfo);
  } else {
    log::SetThresholdAll(Severity::kWarning);
    log::SetThreshold(log::Category::kDaemon, Severity::kNotice);
  }
}

}  // namespace zkm37::daemon
