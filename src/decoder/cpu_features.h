#pragma once

// The words of CPUID and XGETBV that decide which vector instructions a program may use.
struct CpuRegisters {
    unsigned leaf1_ecx = 0;  // CPUID leaf 1: SSE4.1, POPCNT, OSXSAVE, AVX
    unsigned leaf7_ebx = 0;  // CPUID leaf 7, subleaf 0: AVX2; zero where the CPU has no leaf 7
    unsigned xcr0_low = 0;   // XGETBV(0), the register states the OS saves; zero without OSXSAVE
    unsigned leaf7_ecx = 0;  // CPUID leaf 7, subleaf 0: AVX-512 VBMI and VBMI2
};

struct CpuFeatures {
    bool sse41 = false;
    bool avx2 = false;    // with POPCNT, which the AVX2 kernel uses as well
    bool avx512 = false;  // F, BW, VL, VBMI and VBMI2, on top of AVX2
};

// What those words allow, the operating system's support for the wider registers included.
CpuFeatures cpu_features_from(const CpuRegisters& registers);

// What the CPU that runs this program offers beyond the x86-64 baseline (SSE2), read from the CPU
// at each call: nothing on other CPUs.
CpuFeatures this_cpu_features();
