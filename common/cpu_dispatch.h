// The one place that decides which instruction sets the fast paths may use:
// what this processor has; ZKM37_FORCE_SCALAR, which (set to anything but
// "0") sends every conversion and decode down its plain reference code; and
// ZKM37_FORCE_GENERIC, which keeps the fast paths but only in their builds for
// the baseline processor (no AVX2), so that those are tested on a machine that
// has AVX2. Both are read at each call, so a test can switch them.
#pragma once

namespace zkm37 {

// kAvx512Vbmi: AVX-512 with its byte and whole-register byte-permute
// instructions (AVX512F, AVX512BW and AVX512VBMI), and the system saving its
// registers.
enum class CpuFeature { kSse2, kAvx2, kAvx512Vbmi };

// Whether this processor has the feature (false on other architectures).
bool CpuHas(CpuFeature feature);

// Whether ZKM37_FORCE_SCALAR asks for the reference code everywhere.
bool ScalarForced();

// Whether ZKM37_FORCE_GENERIC asks for the baseline builds of the fast paths.
bool GenericForced();

}  // namespace zkm37
