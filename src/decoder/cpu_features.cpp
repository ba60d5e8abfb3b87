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

#endif

namespace {

bool has_bit(unsigned word, unsigned bit) { return (word >> bit & 1u) != 0; }

constexpr unsigned osxsave_bit = 27;  // in CPUID leaf 1's ECX

#if defined(DECODER_X86_64)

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

unsigned xcr0_low() { return static_cast<unsigned>(_xgetbv(0)); }

#else

CpuidWords cpuid(unsigned leaf, unsigned subleaf) {
    CpuidWords words;
    if (__get_cpuid_count(leaf, subleaf, &words.eax, &words.ebx, &words.ecx, &words.edx) == 0) {
        return {};
    }
    return words;
}

// As asm: the compilers' _xgetbv() is allowed only in a function built for XSAVE.
unsigned xcr0_low() {
    unsigned low = 0;
    unsigned high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

#endif

CpuRegisters read_cpu_registers() {
    CpuRegisters registers;
    registers.leaf1_ecx = cpuid(1, 0).ecx;
    const CpuidWords leaf7 = cpuid(7, 0);
    registers.leaf7_ebx = leaf7.ebx;
    registers.leaf7_ecx = leaf7.ecx;
    // XGETBV faults where the OS has not enabled it.
    if (has_bit(registers.leaf1_ecx, osxsave_bit)) registers.xcr0_low = xcr0_low();
    return registers;
}

#else

// Other CPUs have neither instruction, and none of the vector paths.
CpuRegisters read_cpu_registers() { return {}; }

#endif

}  // namespace

CpuFeatures cpu_features_from(const CpuRegisters& registers) {
    const unsigned features = registers.leaf1_ecx;
    const bool popcnt = has_bit(features, 23);
    // XCR0 means something only where OSXSAVE is set; its bits 1 and 2 are the XMM and YMM
    // states, which the OS must save for AVX's registers to survive a switch of threads.
    const bool os_saves_avx = has_bit(features, osxsave_bit) && has_bit(features, 28) &&
                              (registers.xcr0_low & 0x6u) == 0x6u;
    const bool avx2 = popcnt && os_saves_avx && has_bit(registers.leaf7_ebx, 5);
    // AVX-512 needs three more states saved: the mask registers, the upper halves of ZMM0-15 and
    // ZMM16-31 (bits 5 to 7).
    const bool os_saves_avx512 = os_saves_avx && (registers.xcr0_low & 0xE0u) == 0xE0u;
    const unsigned leaf7 = registers.leaf7_ebx;
    const bool avx512 = avx2 && os_saves_avx512 && has_bit(leaf7, 16) && has_bit(leaf7, 30) &&
                        has_bit(leaf7, 31) && has_bit(registers.leaf7_ecx, 1) &&
                        has_bit(registers.leaf7_ecx, 6);
    return {.sse41 = has_bit(features, 19), .avx2 = avx2, .avx512 = avx512};
}

CpuFeatures this_cpu_features() { return cpu_features_from(read_cpu_registers()); }
