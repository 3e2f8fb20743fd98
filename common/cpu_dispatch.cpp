/*
 * Both answers are worked out afresh on each call; nothing is cached here.
 */
#include "common/cpu_dispatch.h"

#include <cstdlib>
#include <cstring>

namespace zkm37 {

bool CpuHas(CpuFeature feature) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  switch (feature) {
    case CpuFeature::kSse2:
      return __builtin_cpu_supports("sse2");
    case CpuFeature::kAvx2:
      return __builtin_cpu_supports("avx2");
  }
#else
  (void)feature;
#endif
  return false;
}

bool ScalarForced() {
  // Unset, empty and "0" give false; the whole string is compared, so "00" gives true.
  const char* v = std::getenv("ZKM37_FORCE_SCALAR");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

}  // namespace zkm37
