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
    case CpuFeature::kAvx512Vbmi:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi");
  }
#else
  (void)feature;
#endif
  return false;
}

namespace {

// Set to anything but "0".
bool Forced(const char* variable) {
  const char* v = std::getenv(variable);
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

}  // namespace

bool ScalarForced() {
  return Forced("ZKM37_FORCE_SCALAR");
}

bool GenericForced() {
  return Forced("ZKM37_FORCE_GENERIC");
}

}  // namespace zkm37
