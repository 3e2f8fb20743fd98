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

}  // namespace zkm37::stillcam
