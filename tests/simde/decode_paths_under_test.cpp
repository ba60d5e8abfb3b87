/*
 * Offers AVX-512 as the sole decode path, without asking the CPU.
 */
#include "decode_paths_under_test.h"

#include <array>

std::span<const DecodePath> decode_paths_under_test() {
    // Static, because the returned span only points at it.
    static constexpr std::array<DecodePath, 1> stand_in_paths{DecodePath::avx512};
    return stand_in_paths;
}
