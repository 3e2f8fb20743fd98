#include "rawconv/dispatch.h"

#include <cstdlib>
#include <cstring>

namespace zkm37::rawconv {

bool FastPathsEnabled() {
  const char* force = std::getenv("ZKM37_FORCE_SCALAR");
  return !(force && *force && std::strcmp(force, "0") != 0);
}

}  // namespace zkm37::rawconv
