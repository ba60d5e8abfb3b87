#include "decoder/cpu_features.h"

#if defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
#include <immintrin.h>
#include <intrin.h>

namespace {

bool has_bit(int word, int bit) { return (static_cast<unsigned>(word) >> bit & 1u) != 0; }

}  // namespace

bool cpu_runs_sse41() {
    int info[4];
    __cpuid(info, 1);
    return has_bit(info[2], 19);
}

bool cpu_runs_avx2() {
    int info[4];
    __cpuid(info, 0);
    if (info[0] < 7) return false;
    __cpuid(info, 1);
    const bool popcnt = has_bit(info[2], 23);
    const bool os_saves_avx = has_bit(info[2], 27) && has_bit(info[2], 28) &&
                              (_xgetbv(0) & 0x6) == 0x6;  // XMM and YMM state
    if (!popcnt || !os_saves_avx) return false;
    __cpuidex(info, 7, 0);
    return has_bit(info[1], 5);
}

#elif defined(__x86_64__)

// GCC's and Clang's checks include the operating system's support for the AVX registers.
bool cpu_runs_sse41() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1") != 0;
}

bool cpu_runs_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
}

#else

bool cpu_runs_sse41() { return false; }
bool cpu_runs_avx2() { return false; }

#endif
