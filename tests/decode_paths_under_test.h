#pragma once

#include <span>

#include "decoder/decode_path.h"

// The decode paths that a test program or the fuzz target runs its cases on: those this CPU
// offers (decode_paths_under_test.cpp), or in the build of the AVX-512 kernel on SIMDe that kernel
// alone (simde/decode_paths_under_test.cpp), whatever the CPU.
std::span<const DecodePath> decode_paths_under_test();
