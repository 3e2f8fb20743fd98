#include "stillcam/still_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace zkm37::stillcam {
namespace {

std::atomic<TraceSink> g_sink{nullptr};

}  // namespace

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
