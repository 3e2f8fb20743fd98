/*
 * Negates ScalarForced, so fast paths are on unless scalar code is forced.
 */
#include "rawconv/dispatch.h"

#include "common/cpu_dispatch.h"

namespace zkm37::rawconv {

bool FastPathsEnabled() {
  return !ScalarForced();
}

}  // namespace zkm37::rawconv
