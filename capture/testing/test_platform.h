// A machine for tests: allocations, processor and host level on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/driver_platform.h"

namespace zkm37::capture::testing {

class TestPlatform final : public DriverPlatform {
 public:
  bool TryAllocate(size_t bytes) override {
    allocations.push_back(bytes);
    return allocationsSucceed;
  }
  bool ProcessorHasMmx() override { return mmx; }
  uint32_t HostGenerationLevel() override { return level; }

  bool allocationsSucceed = true;
  bool mmx = true;
  uint32_t level = 5;
  std::vector<size_t> allocations;
};

}  // namespace zkm37::capture::testing
