// Each stand-in of avx512_stand_ins.h against the AVX-512 instruction it stands in for, on edge
// and random inputs, where the CPU has AVX-512: so the stand-ins cannot drift from the hardware.

#include <gtest/gtest.h>

// GCC 12's AVX-512 intrinsics give their unused source operand an undefined value by initialising
// it with itself, which its own check of uninitialised values then reports wherever they inline:
// in this file, which calls them outside a kernel's loop.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "avx512_stand_ins.h"
#include "decoder/cpu_features.h"

namespace {

using Bytes = std::array<std::uint8_t, 64>;

struct Inputs {
    Bytes a;
    Bytes b;
    std::uint64_t mask;
};

// The kernel's units: each edge of a UTF-8 length and of the surrogates, in 16-bit lanes.
constexpr std::uint16_t edge_units[] = {0x0000, 0x0001, 0x007F, 0x0080, 0x07FF, 0x0800,
                                        0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000,
                                        0xFFFF, 0x3F00, 0x8080, 0x00FF};

std::vector<Inputs> compared_inputs() {
    std::vector<Inputs> inputs;
    Bytes edges{};
    for (std::size_t lane = 0; lane < 32; ++lane) {
        const std::uint16_t unit = edge_units[lane % std::size(edge_units)];
        std::memcpy(&edges[2 * lane], &unit, 2);
    }
    Bytes shifted_edges{};
    for (std::size_t lane = 0; lane < 32; ++lane) {
        const std::uint16_t unit = edge_units[(lane * 7 + 3) % std::size(edge_units)];
        std::memcpy(&shifted_edges[2 * lane], &unit, 2);
    }
    Bytes zeros{};
    Bytes ones{};
    ones.fill(0xFF);
    const std::uint64_t masks[] = {0,
                                   ~std::uint64_t{0},
                                   0x5555555555555555,
                                   0x8000000000000001,
                                   0xFFFFFFFF,
                                   0x00000000FFFF0000,
                                   1};
    for (const Bytes* a : {&edges, &shifted_edges, &zeros, &ones}) {
        for (const Bytes* b : {&edges, &shifted_edges, &zeros, &ones}) {
            for (const std::uint64_t mask : masks) inputs.push_back({*a, *b, mask});
        }
    }
    // The same inputs in every run, so that a difference can be looked into.
    std::mt19937_64 random(20261231);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    for (int round = 0; round < 4000; ++round) {
        Inputs random_inputs{};
        for (std::size_t i = 0; i < 64; i += 8) {
            const std::uint64_t a = random();
            const std::uint64_t b = random();
            std::memcpy(&random_inputs.a[i], &a, 8);
            std::memcpy(&random_inputs.b[i], &b, 8);
        }
        random_inputs.mask = random();
        // Units near the kernel's edges half of the time, whole random words the rest.
        if (round % 2 == 0) {
            for (std::size_t lane = 0; lane < 32; ++lane) {
                const auto unit = static_cast<std::uint16_t>(
                    edge_units[random() % std::size(edge_units)] + random() % 3 - 1);
                std::memcpy(&random_inputs.a[2 * lane], &unit, 2);
            }
        }
        inputs.push_back(random_inputs);
    }
    return inputs;
}

#define AVX512_TEST_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2")))

AVX512_TEST_TARGET __m512i real(const Bytes& bytes) { return _mm512_loadu_si512(bytes.data()); }
AVX512_TEST_TARGET Bytes bytes_of(__m512i vector) {
    Bytes bytes;
    _mm512_storeu_si512(bytes.data(), vector);
    return bytes;
}
simde__m512i stand_in(const Bytes& bytes) {
    simde__m512i vector;
    std::memcpy(&vector, bytes.data(), 64);
    return vector;
}
Bytes stand_in_bytes(simde__m512i vector) {
    Bytes bytes;
    std::memcpy(bytes.data(), &vector, 64);
    return bytes;
}

// Each comparison gives the instruction's result and the stand-in's, as bytes.
struct Results {
    Bytes instruction;
    Bytes stand_in;
};

Bytes of_mask(std::uint64_t mask) {
    Bytes bytes{};
    std::memcpy(bytes.data(), &mask, 8);
    return bytes;
}

AVX512_TEST_TARGET Results maskz_compress_epi8(const Inputs& in) {
    return {bytes_of(_mm512_maskz_compress_epi8(in.mask, real(in.a))),
            stand_in_bytes(avx512_stand_in::maskz_compress_epi8(in.mask, stand_in(in.a)))};
}

AVX512_TEST_TARGET Results cmplt_epu16_mask(const Inputs& in) {
    return {of_mask(_mm512_cmplt_epu16_mask(real(in.a), real(in.b))),
            of_mask(avx512_stand_in::cmplt_epu16_mask(stand_in(in.a), stand_in(in.b)))};
}

AVX512_TEST_TARGET Results cmpeq_epi16_mask(const Inputs& in) {
    // Equal lanes are rare in random words: half of `b` taken from `a`.
    Bytes b = in.b;
    for (std::size_t lane = 0; lane < 32; ++lane) {
        if ((in.mask >> lane & 1) != 0) std::memcpy(&b[2 * lane], &in.a[2 * lane], 2);
    }
    return {of_mask(_mm512_cmpeq_epi16_mask(real(in.a), real(b))),
            of_mask(avx512_stand_in::cmpeq_epi16_mask(stand_in(in.a), stand_in(b)))};
}

AVX512_TEST_TARGET Results testn_epi16_mask(const Inputs& in) {
    return {of_mask(_mm512_testn_epi16_mask(real(in.a), real(in.b))),
            of_mask(avx512_stand_in::testn_epi16_mask(stand_in(in.a), stand_in(in.b)))};
}

// The bytes of memory after the store, where `b` was before it.
AVX512_TEST_TARGET Results mask_storeu_epi8(const Inputs& in) {
    Results results{in.b, in.b};
    _mm512_mask_storeu_epi8(results.instruction.data(), in.mask, real(in.a));
    avx512_stand_in::mask_storeu_epi8(results.stand_in.data(), in.mask, stand_in(in.a));
    return results;
}

AVX512_TEST_TARGET Results maskz_loadu_epi16(const Inputs& in) {
    const auto mask = static_cast<__mmask32>(in.mask);
    return {bytes_of(_mm512_maskz_loadu_epi16(mask, in.a.data())),
            stand_in_bytes(avx512_stand_in::maskz_loadu_epi16(mask, in.a.data()))};
}

// The counts the kernel takes (15), the least and the most.
template <int count>
AVX512_TEST_TARGET Results alignr_epi32(const Inputs& in) {
    return {bytes_of(_mm512_alignr_epi32(real(in.a), real(in.b), count)),
            stand_in_bytes(avx512_stand_in::alignr_epi32(stand_in(in.a), stand_in(in.b), count))};
}

AVX512_TEST_TARGET Results cvtepu16_epi32(const Inputs& in) {
    simde__m256i stand_in_half;
    std::memcpy(&stand_in_half, in.a.data() + 32, 32);
    return {bytes_of(_mm512_cvtepu16_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.a.data() + 32)))),
            stand_in_bytes(avx512_stand_in::cvtepu16_epi32(stand_in_half))};
}

struct Comparison {
    const char* name;
    Results (*compare)(const Inputs&);
};

void PrintTo(const Comparison& comparison, std::ostream* out) { *out << comparison.name; }

const Comparison comparisons[] = {
    {"maskz_compress_epi8", maskz_compress_epi8}, {"cmplt_epu16_mask", cmplt_epu16_mask},
    {"cmpeq_epi16_mask", cmpeq_epi16_mask},       {"testn_epi16_mask", testn_epi16_mask},
    {"mask_storeu_epi8", mask_storeu_epi8},       {"maskz_loadu_epi16", maskz_loadu_epi16},
    {"alignr_epi32_by_0", alignr_epi32<0>},       {"alignr_epi32_by_1", alignr_epi32<1>},
    {"alignr_epi32_by_15", alignr_epi32<15>},     {"cvtepu16_epi32", cvtepu16_epi32},
};

class StandIn : public testing::TestWithParam<Comparison> {};

TEST_P(StandIn, GivesWhatTheInstructionGives) {
    if (!this_cpu_features().avx512) {
        GTEST_SKIP() << "this CPU has no AVX-512 to compare the stand-in with";
    }
    const Comparison& comparison = GetParam();
    int differences = 0;
    for (const Inputs& inputs : compared_inputs()) {
        const Results results = comparison.compare(inputs);
        if (results.instruction != results.stand_in && ++differences <= 3) {
            ADD_FAILURE() << comparison.name << " differs, mask " << std::hex << inputs.mask;
        }
    }
    EXPECT_EQ(differences, 0);
}

INSTANTIATE_TEST_SUITE_P(Avx512, StandIn, testing::ValuesIn(comparisons),
                         [](const testing::TestParamInfo<Comparison>& param_info) {
                             return param_info.param.name;
                         });

}  // namespace
