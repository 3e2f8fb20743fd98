// What the driver asks of the machine it runs on, besides time, the registry
// and the device namespace: a trial allocation, the processor's instruction
// sets, and which generation of the host's driver model it is loaded by.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zkm37::capture {

class DriverPlatform {
 public:
  virtual ~DriverPlatform() = default;

  // Allocates `bytes` of memory and frees it at once; false when the
  // allocation failed.
  virtual bool TryAllocate(size_t bytes) = 0;
  // The frame decoder needs MMX.
  virtual bool ProcessorHasMmx() = 0;
  // The host generation level: 0 unknown, 1 and 2 the oldest hosts, 3, 4 and
  // 5 newer ones. Levels 0 to 3 wait for the worker thread's exit event at
  // removal, 4 and 5 for the thread itself; level 1 leaves the capability
  // block out of format matching.
  virtual uint32_t HostGenerationLevel() = 0;
};

// This machine: real allocations, CPUID, and the newest host level (5).
DriverPlatform& MachinePlatform();

}  // namespace zkm37::capture
