// The entry point every fuzz target defines: libFuzzer calls it in the fuzz
// build, the replay driver (fuzz_replay_main.cpp) in every other build.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
