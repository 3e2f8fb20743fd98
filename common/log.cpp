#include "common/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace zkm37::log {
namespace {

std::atomic<Sink*> gSink{nullptr};

}  // namespace

std::string_view CategoryName(Category category) {
  switch (category) {
    case Category::kDaemon:
      return "daemon";
    case Category::kDriver:
      return "driver";
    case Category::kFrames:
      return "frames";
    case Category::kBandwidth:
      return "bandwidth";
    case Category::kUsb:
      return "usb";
  }
  return "?";
}

void SetSink(Sink* sink) {
  if (sink == nullptr) {
    for (auto& t : gThresholds) t.store(kOff, std::memory_order_relaxed);
  }
  gSink.store(sink, std::memory_order_release);
}

void SetThreshold(Category category, Severity severity) {
  gThresholds[static_cast<size_t>(category)].store(static_cast<uint8_t>(severity),
                                                   std::memory_order_relaxed);
}

void SetThresholdAll(Severity severity) {
  for (auto& t : gThresholds) t.store(static_cast<uint8_t>(severity), std::memory_order_relaxed);
}

void TurnOff(Category category) {
  gThresholds[static_cast<size_t>(category)].store(kOff, std::memory_order_relaxed);
}

void Write(Category category, Severity severity, const char* format, ...) {
  Sink* sink = gSink.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  char line[512];
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  const size_t length = std::min(static_cast<size_t>(n), sizeof line - 1);
  sink->Write(category, severity, std::string_view(line, length));
}

}  // namespace zkm37::log
