#include "tools/zkm37d/log_sink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zkm37::daemon {
namespace {

using log::Category;
using log::Severity;

TEST(LogSink, LinesCarryTheJournalPriorityOnlyForTheJournal) {
  struct Case {
    bool journal;
    Category category;
    Severity severity;
    const char* line;
  };
  const Case cases[] = {
      {true, Category::kDriver, Severity::kWarning, "<4>zkm37d: driver: text\n"},
      {true, Category::kDaemon, Severity::kNotice, "<5>zkm37d: text\n"},
      {true, Category::kFrames, Severity::kDebug, "<7>zkm37d: frames: text\n"},
      {true, Category::kUsb, Severity::kError, "<3>zkm37d: usb: text\n"},
      {false, Category::kBandwidth, Severity::kInfo, "zkm37d: bandwidth: text\n"},
      {false, Category::kDaemon, Severity::kError, "zkm37d: text\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLogLine(c.journal, c.category, c.severity, "text"), c.line);
  }
}

// JOURNAL_STREAM names the journal's stream by device and inode; only a
// stderr that is that stream gets the prefixes.
TEST(LogSink, StderrIsTheJournalOnlyWhenJournalStreamNamesIt) {
  struct stat st {};
  ASSERT_EQ(fstat(2, &st), 0);
  const std::string own = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
  struct Case {
    const char* value;  // nullptr: unset
    bool journal;
  };
  const Case cases[] = {
      {nullptr, false}, {"", false}, {"junk", false}, {other.c_str(), false}, {own.c_str(), true},
  };
  const char* saved = std::getenv("JOURNAL_STREAM");
  const std::string keep = saved ? saved : "";
  for (const Case& c : cases) {
    if (c.value) {
      setenv("JOURNAL_STREAM", c.value, 1);
    } else {
      unsetenv("JOURNAL_STREAM");
    }
    EXPECT_EQ(StderrIsJournal(), c.journal) << (c.value ? c.value : "(unset)");
  }
  if (saved) {
    setenv("JOURNAL_STREAM", keep.c_str(), 1);
  } else {
    unsetenv("JOURNAL_STREAM");
  }
}

// Quiet: problems, and the daemon's own notices; -v: all but debug; -v -v: all.
TEST(LogSink, VerbosityOpensTheCategoriesStepByStep) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  StderrLogSink sink(out, false);
  log::SetSink(&sink);
  struct Case {
    unsigned verbosity;
    const char* expected;
  };
  const Case cases[] = {
      {0, "zkm37d: driver: warning\nzkm37d: daemon notice\n"},
      {1,
       "zkm37d: driver: warning\nzkm37d: driver: notice\nzkm37d: frames: info\n"
       "zkm37d: daemon notice\n"},
      {2,
       "zkm37d: driver: warning\nzkm37d: driver: notice\nzkm37d: frames: info\n"
       "zkm37d: frames: debug\nzkm37d: daemon notice\n"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(std::fflush(out), 0);
    ASSERT_EQ(ftruncate(fileno(out), 0), 0);
    std::rewind(out);
    SetLogVerbosity(c.verbosity);
    ZKM37_LOG(kDriver, kWarning, "warning");
    ZKM37_LOG(kDriver, kNotice, "notice");
    ZKM37_LOG(kFrames, kInfo, "info");
    ZKM37_LOG(kFrames, kDebug, "debug");
    ZKM37_LOG(kDaemon, kNotice, "daemon notice");
    std::rewind(out);
    std::string written;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out)) written += buffer;
    EXPECT_EQ(written, c.expected) << c.verbosity;
  }
  log::SetSink(nullptr);
  std::fclose(out);
}

}  // namespace
}  // namespace zkm37::daemon
