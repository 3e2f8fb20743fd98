// The process's log: categorised, leveled lines that a program routes where it
// wants them (the daemon: stderr and the journal). Libraries write through
// ZKM37_LOG and never know where the lines go. Until a program installs a sink
// every category is off, so the libraries say nothing in tests and tools.
//
// A message's level is checked before anything is formatted or even its
// arguments evaluated: a disabled message costs one load and one comparison.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace zkm37::log {

// What a line is about. The names are the ones lines and options show.
enum class Category : uint8_t {
  kDaemon,     // the program itself
  kDriver,     // the camera's life: start, stop, watchdog restarts
  kFrames,     // packets and frames: errors, substitutions, decoding
  kBandwidth,  // USB bandwidth: alternate settings, back-offs
  kUsb,        // the USB backends: transfers, the bus (the last)
};
inline constexpr size_t kCategoryCount = static_cast<size_t>(Category::kUsb) + 1;

// The journal's priorities (sd-daemon's "<N>" prefixes use the numbers).
enum class Severity : uint8_t {
  kError = 3,
  kWarning = 4,
  kNotice = 5,
  kInfo = 6,
  kDebug = 7,
};

// A threshold below every severity: nothing passes.
inline constexpr uint8_t kOff = 0;

std::string_view CategoryName(Category category);

// Where enabled lines go. Write may be called from any thread.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(Category category, Severity severity, std::string_view text) = 0;
};

// Each category's threshold: a line passes when its severity is at or above
// the threshold's (its number at or below it).
inline std::array<std::atomic<uint8_t>, kCategoryCount> gThresholds{};

inline bool Enabled(Category category, Severity severity) {
  return static_cast<uint8_t>(severity) <=
         gThresholds[static_cast<size_t>(category)].load(std::memory_order_relaxed);
}

// Installs the sink (nullptr: none, and every category off). The sink must
// outlive every line written through it; install it before threads start
// logging and remove it after they end.
void SetSink(Sink* sink);
void SetThreshold(Category category, Severity severity);
void SetThresholdAll(Severity severity);
void TurnOff(Category category);

// Formats and hands the line to the sink; call it through ZKM37_LOG.
void Write(Category category, Severity severity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace zkm37::log

// ZKM37_LOG(kDriver, kWarning, "restarting the camera (%u)", n): the category
// and severity are names inside zkm37::log.
#define ZKM37_LOG(category, severity, ...)                                                    \
  do {                                                                                        \
    if (::zkm37::log::Enabled(::zkm37::log::Category::category,                               \
                              ::zkm37::log::Severity::severity)) {                            \
      ::zkm37::log::Write(::zkm37::log::Category::category, ::zkm37::log::Severity::severity, \
                          __VA_ARGS__);                                                       \
    }                                                                                         \
  } while (0)
