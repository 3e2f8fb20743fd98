// Opening a still camera by its number, as every still command does it.
#pragma once

#include <cstdint>
#include <string>

#include "zkm37api.h"

namespace zkm37::tools {

// Each library call's result passes through here (a command's trace), or
// nowhere when it is null.
using StillCallCheck = DCX_RESULT (*)(const char* call, DCX_RESULT result);

// Opens camera `number` into `handle`, with the number of cameras found in
// `count`. Empty, or why not in the words every still command prints
// (`handle` is then null).
std::string OpenStillCamera(int32_t number, DCX_CAMERA& handle, int32_t& count,
                            StillCallCheck check = nullptr);

}  // namespace zkm37::tools
