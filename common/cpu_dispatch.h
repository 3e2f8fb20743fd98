// The one place that decides which instruction sets the fast paths may use:
// what this processor has, and ZKM37_FORCE_SCALAR, which (set to anything but
// "0") sends every conversion and decode down its plain reference code. It is
// read at each call, so a test can switch it.
#pragma once

namespace zkm37 {

enum class CpuFeature { kSse2, kAvx2 };

// Whether this processor has the feature (false on other architectures).
bool CpuHas(CpuFeature feature);

// Whether ZKM37_FORCE_SCALAR asks for the reference code everywhere.
bool ScalarForced();

}  // namespace zkm37
