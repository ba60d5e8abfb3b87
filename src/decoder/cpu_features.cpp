#include "decoder/cpu_features.h"

#include "decoder/x86_64.h"

#if defined(DECODER_X86_64)

// CPUID and XGETBV are read directly: the compilers' own checks (__builtin_cpu_supports) need a
// runtime library that not every toolchain links, and cl.exe has none.
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

namespace {

struct CpuidWords {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
};

#if defined(_MSC_VER) && !defined(__clang__)

// CPUID's words for `leaf` and `subleaf`: all zero for a leaf above the CPU's highest.
CpuidWords cpuid(unsigned leaf, unsigned subleaf) {
    int info[4];
    __cpuid(info, 0);
    if (static_cast<unsigned>(info[0]) < leaf) return {};
    __cpuidex(info, static_cast<int>(leaf), static_cast<int>(subleaf));
    return {static_cast<unsigned>(info[0]), static_cast<unsigned>(info[1]),
            static_cast<unsigned>(info[2]), static_cast<unsigned>(info[3])};
}

// The low word of XCR0: the register states that the operating system saves and restores.
unsigned saved_register_states() { return static_cast<unsigned>(_xgetbv(0)); }

#else

CpuidWords cpuid(unsigned leaf, unsigned subleaf) {
    CpuidWords words;
    if (__get_cpuid_count(leaf, subleaf, &words.eax, &words.ebx, &words.ecx, &words.edx) == 0) {
        return {};
    }
    return words;
}

// As asm: the compilers' _xgetbv() is allowed only in a function built for XSAVE.
unsigned saved_register_states() {
    unsigned low = 0;
    unsigned high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

#endif

bool has_bit(unsigned word, unsigned bit) { return (word >> bit & 1u) != 0; }

}  // namespace

bool cpu_runs_sse41() { return has_bit(cpuid(1, 0).ecx, 19); }

bool cpu_runs_avx2() {
    const unsigned features = cpuid(1, 0).ecx;
    const bool popcnt = has_bit(features, 23);
    // XGETBV exists only where OSXSAVE is set; bits 1 and 2 of XCR0 are the XMM and YMM states.
    const bool os_saves_avx =
        has_bit(features, 27) && has_bit(features, 28) && (saved_register_states() & 0x6) == 0x6;
    return popcnt && os_saves_avx && has_bit(cpuid(7, 0).ebx, 5);
}

#else

bool cpu_runs_sse41() { return false; }
bool cpu_runs_avx2() { return false; }

#endif
