// The one place that decides which instruction sets the fast paths may use:
// what this processor has; ZKM37_FORCE_SCALAR, which (set to anything but
// "0") sends every conversion and decode down its plain reference code; and
// ZKM37_FORCE_GENERIC, which keeps the fast paths but only in their builds for
// the baseline processor (no AVX2), so that those are tested on a machine that
// has AVX2; and ZKM37_FORCE_AVX2, which keeps the fast paths that have builds
// for AVX-512 at their AVX2 builds, so that those are tested on a machine
// that has AVX-512. All are read at each call, so a test can switch them.
#pragma once

namespace zkm37 {

// kAvx512 is AVX-512 with the byte and word instructions, the byte
// permutations and the word dot products (F, BW, VBMI, VNNI).
enum class CpuFeature { kSse2, kAvx2, kAvx512 };

// Whether this processor has the feature (false on other architectures).
bool CpuHas(CpuFeature feature);

// Whether ZKM37_FORCE_SCALAR asks for the reference code everywhere.
bool ScalarForced();

// Whether ZKM37_FORCE_GENERIC asks for the baseline builds of the fast paths.
bool GenericForced();

// Whether ZKM37_FORCE_AVX2 asks for the AVX2 builds instead of the AVX-512
// ones.
bool Avx2Forced();

}  // namespace zkm37
