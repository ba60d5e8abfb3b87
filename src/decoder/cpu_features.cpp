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

// In CPUID leaf 1's ECX.
constexpr unsigned sse41_bit = 19;
constexpr unsigned popcnt_bit = 23;
constexpr unsigned osxsave_bit = 27;
constexpr unsigned avx_bit = 28;
// In CPUID leaf 7's EBX.
constexpr unsigned avx2_bit = 5;
constexpr unsigned avx512f_bit = 16;
constexpr unsigned avx512bw_bit = 30;
constexpr unsigned avx512vl_bit = 31;
// In CPUID leaf 7's ECX.
constexpr unsigned avx512vbmi_bit = 1;
constexpr unsigned avx512vbmi2_bit = 6;
// In XCR0: the register states the OS saves on a switch of threads.
constexpr unsigned xmm_state_bit = 1;
constexpr unsigned ymm_state_bit = 2;
constexpr unsigned opmask_state_bit = 5;
constexpr unsigned zmm_high_256_state_bit = 6;  // the upper halves of ZMM0-15
constexpr unsigned high_16_zmm_state_bit = 7;   // ZMM16-31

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
    const unsigned leaf1 = registers.leaf1_ecx;
    const unsigned leaf7 = registers.leaf7_ebx;
    const unsigned xcr0 = registers.xcr0_low;
    // XCR0 means something only where OSXSAVE is set; AVX's registers survive a switch of threads
    // only where the OS saves the XMM and YMM states.
    const bool os_saves_avx = has_bit(leaf1, osxsave_bit) && has_bit(leaf1, avx_bit) &&
                              has_bit(xcr0, xmm_state_bit) && has_bit(xcr0, ymm_state_bit);
    const bool avx2 = has_bit(leaf1, popcnt_bit) && os_saves_avx && has_bit(leaf7, avx2_bit);
    const bool os_saves_avx512 = os_saves_avx && has_bit(xcr0, opmask_state_bit) &&
                                 has_bit(xcr0, zmm_high_256_state_bit) &&
                                 has_bit(xcr0, high_16_zmm_state_bit);
    const bool avx512 = avx2 && os_saves_avx512 && has_bit(leaf7, avx512f_bit) &&
                        has_bit(leaf7, avx512bw_bit) && has_bit(leaf7, avx512vl_bit) &&
                        has_bit(registers.leaf7_ecx, avx512vbmi_bit) &&
                        has_bit(registers.leaf7_ecx, avx512vbmi2_bit);
    return {.sse41 = has_bit(leaf1, sse41_bit), .avx2 = avx2, .avx512 = avx512};
}

CpuFeatures this_cpu_features() { return cpu_features_from(read_cpu_registers()); }
