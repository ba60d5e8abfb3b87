#pragma once

// What the CPU that runs this program offers beyond the x86-64 baseline (SSE2), the operating
// system's support for the wider registers included. Only meaningful on x86-64.
bool cpu_runs_sse41();
bool cpu_runs_avx2();  // with POPCNT, which the AVX2 kernel uses as well
