/*
 * Answers the driver's questions about its host: whether a block of memory can be had, whether
 * CPUID reports MMX, and a fixed host level.
 */
#include "capture/driver_platform.h"

#include <memory>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zkm37::capture {
namespace {

class Machine final : public DriverPlatform {
 public:
  bool TryAllocate(size_t bytes) override {
    // The nothrow form turns a failed allocation into null, and the unique_ptr frees a successful
    // one on return.
    std::unique_ptr<uint8_t[]> trial(new (std::nothrow) uint8_t[bytes]);
    return trial != nullptr;
  }

  bool ProcessorHasMmx() override {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (edx & (1u << 23)) != 0;
#else
    return true;  // the decoder's portable code needs no particular instruction set
#endif
  }

  uint32_t HostGenerationLevel() override {
    return 5;
  }
};

}  // namespace

DriverPlatform& MachinePlatform() {
  static Machine machine;
  return machine;
}

}  // namespace zkm37::capture
