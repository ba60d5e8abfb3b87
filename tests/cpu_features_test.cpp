/*
 * Checks the decision from CPUID and XCR0 values to the decode paths a CPU may run. Each row of a
 * table pairs made-up register values with the three answers expected, and one parameterized test
 * passes the values to `cpu_features_from` and compares its answers. Since the values come from
 * the table, the AVX-512 rows need no CPU that has it. The masks build a complete CPU first, and
 * rows then take away one requirement at a time.
 */
#include "decoder/cpu_features.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "case_name.h"

namespace {

// The bits of CPUID and XCR0 that the decision reads.
constexpr unsigned sse41 = 1u << 19;
constexpr unsigned popcnt = 1u << 23;
// Set when the OS has enabled XSAVE, without which XCR0 cannot be read. The row lacking it keeps a
// full XCR0 value and still expects no AVX2.
constexpr unsigned osxsave = 1u << 27;
constexpr unsigned avx = 1u << 28;
constexpr unsigned avx2 = 1u << 5;       // in leaf 7's EBX
constexpr unsigned xmm_state = 1u << 1;  // in XCR0
constexpr unsigned ymm_state = 1u << 2;
constexpr unsigned opmask_state = 1u << 5;
constexpr unsigned zmm_high_256_state = 1u << 6;
constexpr unsigned high_16_zmm_state = 1u << 7;
// All three bits are needed, 0xE0 together: rows that save none, only the first, or the first two
// expect no AVX-512.
constexpr unsigned avx512_states = opmask_state | zmm_high_256_state | high_16_zmm_state;
constexpr unsigned avx512f = 1u << 16;  // in leaf 7's EBX
constexpr unsigned avx512bw = 1u << 30;
constexpr unsigned avx512vl = 1u << 31;
// Equal in value to xmm_state, as avx512vbmi2 is to zmm_high_256_state, so the compiler cannot
// notice a mask put in the wrong register's place.
constexpr unsigned avx512vbmi = 1u << 1;  // in leaf 7's ECX
constexpr unsigned avx512vbmi2 = 1u << 6;
constexpr unsigned leaf7_ecx_of_an_avx512_cpu = avx512vbmi | avx512vbmi2;
// Includes avx2 because the AVX-512 answer depends on it: the last row clears that bit alone and
// expects both answers to be false.
constexpr unsigned leaf7_of_an_avx512_cpu = avx2 | avx512f | avx512bw | avx512vl;

constexpr unsigned leaf1_of_an_avx2_cpu = sse41 | popcnt | osxsave | avx;
// Comes to 7, or 0xE7 once avx512_states is added.
constexpr unsigned xcr0_saving_avx = 1u | xmm_state | ymm_state;

// The names start with none of the paths' names: scripts/stages/test-cpus tells a path's tests by them.
struct CpuCase {
    const char* name;
    CpuRegisters registers;
    // The answers nest: a row expecting AVX2 also expects SSE4.1, and one expecting AVX-512
    // expects both.
    bool expected_sse41;
    bool expected_avx2;
    bool expected_avx512;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in CpuCase's namespace.
void PrintTo(const CpuCase& c, std::ostream* out) { *out << c.name; }

// Values stand in the order leaf 1, leaf 7's EBX, XCR0, leaf 7's ECX. Rows that leave out the last
// expect no AVX-512.
const CpuCase cpu_cases[] = {
    {"nothing_beyond_the_baseline", {0, 0, 0}, false, false, false},
    {"only_sse41", {sse41, 0, 0}, true, false, false},
    {"with_avx2_and_the_os_saving_its_registers",
     {leaf1_of_an_avx2_cpu, avx2, xcr0_saving_avx},
     true,
     true,
     false},
    {"with_avx2_and_the_avx512_states_saved_but_no_avx512",
     {leaf1_of_an_avx2_cpu, avx2, xcr0_saving_avx | avx512_states},
     true,
     true,
     false},
    {"with_avx2_where_the_os_saves_no_ymm_state",
     {leaf1_of_an_avx2_cpu, avx2, 1u | xmm_state},
     true,
     false,
     false},
    {"with_avx2_but_no_osxsave",
     {leaf1_of_an_avx2_cpu & ~osxsave, avx2, xcr0_saving_avx},
     true,
     false,
     false},
    {"with_avx2_but_no_avx",
     {leaf1_of_an_avx2_cpu & ~avx, avx2, xcr0_saving_avx},
     true,
     false,
     false},
    {"with_avx2_but_no_popcnt",
     {leaf1_of_an_avx2_cpu & ~popcnt, avx2, xcr0_saving_avx},
     true,
     false,
     false},
    {"with_avx_but_no_avx2", {leaf1_of_an_avx2_cpu, 0, xcr0_saving_avx}, true, false, false},
    {"with_avx512_vbmi2_and_the_os_saving_its_registers",
     {leaf1_of_an_avx2_cpu, leaf7_of_an_avx512_cpu, xcr0_saving_avx | avx512_states,
      leaf7_ecx_of_an_avx512_cpu},
     true,
     true,
     true},
    {"with_avx512_but_no_vbmi2",
     {leaf1_of_an_avx2_cpu, leaf7_of_an_avx512_cpu, xcr0_saving_avx | avx512_states, avx512vbmi},
     true,
     true,
     false},
    {"with_avx512_vbmi2_but_no_vbmi",
     {leaf1_of_an_avx2_cpu, leaf7_of_an_avx512_cpu, xcr0_saving_avx | avx512_states, avx512vbmi2},
     true,
     true,
     false},
    {"with_avx512_vbmi2_but_no_f",
     {leaf1_of_an_avx2_cpu, leaf7_of_an_avx512_cpu & ~avx512f, xcr0_saving_avx | avx512_states,
      leaf7_ecx_of_an_avx512_cpu},
     true,
     true,
     false},
    {"with_avx512_vbmi2_but_no_bw",
     {leaf1_of_an_avx2_cpu, leaf7_of_an_avx512_cpu & ~avx512bw, xcr0_saving_avx | avx512_states,
      leaf7_ecx_of_an_avx512_cpu},
     true,
     true,
     false},
    {"with_avx512_vbmi2_but_no_vl",
     {leaf1_of_an_avx2_cpu, leaf7_of_an_avx512_cpu & ~avx512vl, xcr0_saving_avx | avx512_states,
      leaf7_ecx_of_an_avx512_cpu},
     true,
     true,
     false},
    {"with_avx512_vbmi2_where_the_os_saves_no_zmm_state",
     {leaf1_of_an_avx2_cpu, leaf7_of_an_avx512_cpu, xcr0_saving_avx, leaf7_ecx_of_an_avx512_cpu},
     true,
     true,
     false},
    {"with_avx512_vbmi2_where_the_os_saves_only_the_mask_registers",
     {leaf1_of_an_avx2_cpu, leaf7_of_an_avx512_cpu, xcr0_saving_avx | opmask_state,
      leaf7_ecx_of_an_avx512_cpu},
     true,
     true,
     false},
    {"with_avx512_vbmi2_where_the_os_saves_no_high_16_zmm_registers",
     {leaf1_of_an_avx2_cpu, leaf7_of_an_avx512_cpu,
      xcr0_saving_avx | opmask_state | zmm_high_256_state, leaf7_ecx_of_an_avx512_cpu},
     true,
     true,
     false},
    {"with_avx512_vbmi2_but_no_avx2",
     {leaf1_of_an_avx2_cpu, leaf7_of_an_avx512_cpu & ~avx2, xcr0_saving_avx | avx512_states,
      leaf7_ecx_of_an_avx512_cpu},
     true,
     false,
     false},
};

class CpuCheck : public testing::TestWithParam<CpuCase> {};

TEST_P(CpuCheck, AllowsAPathOnlyWithEverythingItNeeds) {
    const CpuCase& c = GetParam();
    const CpuFeatures features = cpu_features_from(c.registers);
    // EXPECT rather than ASSERT, so a failing row reports each wrong answer.
    EXPECT_EQ(features.sse41, c.expected_sse41);
    EXPECT_EQ(features.avx2, c.expected_avx2);
    EXPECT_EQ(features.avx512, c.expected_avx512);
}

// GoogleTest requires the generated names to be unique, so a new row needs its own.
INSTANTIATE_TEST_SUITE_P(Registers, CpuCheck, testing::ValuesIn(cpu_cases), CaseName{});

}  // namespace
