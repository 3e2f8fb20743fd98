// Whether the converter takes its fast paths. ZKM37_FORCE_SCALAR=1 in the
// environment forces the plain reference code everywhere (read at each
// conversion, so tests can switch it).
#pragma once

namespace zkm37::rawconv {

bool FastPathsEnabled();

}  // namespace zkm37::rawconv
