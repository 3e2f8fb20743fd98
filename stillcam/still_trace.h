// The still library's debug trace.
//
// Every layer of the library writes its trace texts through StillTrace. The
// library interface owns where they go: it installs a sink that filters them
// by its trace flags and writes them, prefixed and indented, to the debugger
// output. Until a sink is installed the texts are dropped.
#pragma once

#include <cstdint>

namespace zkm37::stillcam {

enum class TraceLevel : uint32_t {
  kInformation = 0x1,
  kError = 0x4,
};

// Receives one formatted message (no prefix, no newline).
using TraceSink = void (*)(TraceLevel level, const char* message);

// Installs the sink (null: drop every message); returns the previous one.
TraceSink SetTraceSink(TraceSink sink);

// Formats a message printf-style (up to 1023 characters) and hands it to the
// sink.
void StillTrace(TraceLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The library's trace flags: 0x1 information, 0x4 errors, 0x8 call trace.
inline constexpr uint32_t kTraceCalls = 0x8;

// Switches the library's own trace on with `flags`: lines that pass the
// flags are written to `write` (standard error when null) as indentation,
// prefix ("*** ERROR *** " for errors) and message. Replaces the sink.
void InstallLibraryTrace(uint32_t flags, void (*write)(const char* line) = nullptr);
uint32_t LibraryTraceFlags();

// The call trace: with flag 0x8, entering raises the process-wide call depth
// and logs "Entering NAME, thread 0x%x (%d)" (information level); exiting logs
// "Exiting ..." and lowers it.
void TraceEnter(const char* name);
void TraceExit(const char* name);

// Enters on construction, exits on destruction.
class TracedCall {
 public:
  explicit TracedCall(const char* name) : name_(name) { TraceEnter(name_); }
  ~TracedCall() { TraceExit(name_); }
  TracedCall(const TracedCall&) = delete;
  TracedCall& operator=(const TracedCall&) = delete;

 private:
  const char* name_;
};

}  // namespace zkm37::stillcam
