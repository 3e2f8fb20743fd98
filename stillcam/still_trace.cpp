/*
 * Carries a printf-style trace text from its caller to the installed sink, or drops it while the
 * sink is null. The library's own sink filters by the flag bits, indents by call depth and ends
 * the line. Sink, flags, depth and writer are separate atomics, replaced one by one and not as a
 * group.
 */
#include "stillcam/still_trace.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace zkm37::stillcam {
namespace {

std::atomic<TraceSink> g_sink{nullptr};
std::atomic<uint32_t> g_flags{0};
std::atomic<int> g_depth{0};
std::atomic<void (*)(const char*)> g_write{nullptr};

void LibrarySink(TraceLevel level, const char* message) {
  const uint32_t flags = g_flags.load();
  // A level's value is its own flag bit: with flags 0x8 alone an information text (0x1) stops
  // here, so call lines need 0x9.
  if ((flags & static_cast<uint32_t>(level)) == 0) return;
  char indent[64] = {};
  if (flags & kTraceCalls) {
    const int depth = std::clamp(g_depth.load(), 0, 63);
    std::fill(indent, indent + depth, ' ');
  }
  char line[1200];
  std::snprintf(line, sizeof line, "%s%s%s\n", indent,
                level == TraceLevel::kError ? "*** ERROR *** " : "", message);
  if (auto write = g_write.load()) {
    write(line);
  } else {
    std::fputs(line, stderr);
  }
}

}  // namespace

void InstallLibraryTrace(uint32_t flags, void (*write)(const char* line)) {
  g_flags = flags;
  g_write = write;
  // Stored last, so that a text arriving through this sink finds the new flags and writer in
  // place.
  g_sink = flags != 0 ? LibrarySink : nullptr;
}

uint32_t LibraryTraceFlags() {
  return g_flags.load();
}

void TraceEnter(const char* name) {
  if ((g_flags.load() & kTraceCalls) == 0) return;
  ++g_depth;
  const int tid = static_cast<int>(gettid());
  StillTrace(TraceLevel::kInformation, "Entering %s, thread 0x%x (%d)", name,
             static_cast<unsigned>(tid), tid);
}

void TraceExit(const char* name) {
  if ((g_flags.load() & kTraceCalls) == 0) return;
  const int tid = static_cast<int>(gettid());
  StillTrace(TraceLevel::kInformation, "Exiting %s, thread 0x%x (%d)", name,
             static_cast<unsigned>(tid), tid);
  // Lowered after the text, so that the exit line is indented like its entry line.
  --g_depth;
}

TraceSink SetTraceSink(TraceSink sink) {
  return g_sink.exchange(sink);
}

void StillTrace(TraceLevel level, const char* format, ...) {
  const TraceSink sink = g_sink.load();
  if (!sink) return;
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  sink(level, message);
}

}  // namespace zkm37::stillcam
