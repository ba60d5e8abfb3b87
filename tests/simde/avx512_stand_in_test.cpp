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

Bytes of_mask(std::uint64_t mask) {
    Bytes bytes{};
    std::memcpy(bytes.data(), &mask, 8);
    return bytes;
}

// Equal lanes are rare in random words: `b` with the lanes that `mask` sets taken from `a`.
Bytes with_equal_lanes(const Inputs& in) {
    Bytes b = in.b;
    for (std::size_t lane = 0; lane < 32; ++lane) {
        if ((in.mask >> lane & 1) != 0) std::memcpy(&b[2 * lane], &in.a[2 * lane], 2);
    }
    return b;
}

// Each instruction on the CPU. Only bytes pass between these functions and the others, whose
// vectors are SIMDe's and not built for AVX-512.
namespace instruction {

AVX512_TEST_TARGET __m512i vector(const Bytes& bytes) { return _mm512_loadu_si512(bytes.data()); }

AVX512_TEST_TARGET Bytes bytes_of(__m512i vector) {
    Bytes bytes;
    _mm512_storeu_si512(bytes.data(), vector);
    return bytes;
}

AVX512_TEST_TARGET Bytes maskz_compress_epi8(const Inputs& in) {
    return bytes_of(_mm512_maskz_compress_epi8(in.mask, vector(in.a)));
}

AVX512_TEST_TARGET Bytes cmplt_epu16_mask(const Inputs& in) {
    return of_mask(_mm512_cmplt_epu16_mask(vector(in.a), vector(in.b)));
}

AVX512_TEST_TARGET Bytes cmpeq_epi16_mask(const Inputs& in) {
    return of_mask(_mm512_cmpeq_epi16_mask(vector(in.a), vector(with_equal_lanes(in))));
}

AVX512_TEST_TARGET Bytes sub_epi16(const Inputs& in) {
    return bytes_of(_mm512_sub_epi16(vector(in.a), vector(in.b)));
}

AVX512_TEST_TARGET Bytes testn_epi16_mask(const Inputs& in) {
    return of_mask(_mm512_testn_epi16_mask(vector(in.a), vector(in.b)));
}

// The bytes of memory after the store, where `b` was before it.
AVX512_TEST_TARGET Bytes mask_storeu_epi8(const Inputs& in) {
    Bytes memory = in.b;
    _mm512_mask_storeu_epi8(memory.data(), in.mask, vector(in.a));
    return memory;
}

AVX512_TEST_TARGET Bytes maskz_loadu_epi16(const Inputs& in) {
    return bytes_of(_mm512_maskz_loadu_epi16(static_cast<__mmask32>(in.mask), in.a.data()));
}

template <int count>
AVX512_TEST_TARGET Bytes alignr_epi32(const Inputs& in) {
    return bytes_of(_mm512_alignr_epi32(vector(in.a), vector(in.b), count));
}

AVX512_TEST_TARGET Bytes cvtepu16_epi32(const Inputs& in) {
    return bytes_of(
        _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.a.data()))));
}

}  // namespace instruction

// Each stand-in, on the same inputs.
namespace stand_in {

simde__m512i vector(const Bytes& bytes) {
    simde__m512i vector;
    std::memcpy(&vector, bytes.data(), 64);
    return vector;
}

Bytes bytes_of(simde__m512i vector) {
    Bytes bytes;
    std::memcpy(bytes.data(), &vector, 64);
    return bytes;
}

Bytes maskz_compress_epi8(const Inputs& in) {
    return bytes_of(avx512_stand_in::maskz_compress_epi8(in.mask, vector(in.a)));
}

Bytes cmplt_epu16_mask(const Inputs& in) {
    return of_mask(avx512_stand_in::cmplt_epu16_mask(vector(in.a), vector(in.b)));
}

Bytes cmpeq_epi16_mask(const Inputs& in) {
    return of_mask(avx512_stand_in::cmpeq_epi16_mask(vector(in.a), vector(with_equal_lanes(in))));
}

Bytes sub_epi16(const Inputs& in) {
    return bytes_of(avx512_stand_in::sub_epi16(vector(in.a), vector(in.b)));
}

Bytes testn_epi16_mask(const Inputs& in) {
    return of_mask(avx512_stand_in::testn_epi16_mask(vector(in.a), vector(in.b)));
}

Bytes mask_storeu_epi8(const Inputs& in) {
    Bytes memory = in.b;
    avx512_stand_in::mask_storeu_epi8(memory.data(), in.mask, vector(in.a));
    return memory;
}

Bytes maskz_loadu_epi16(const Inputs& in) {
    return bytes_of(
        avx512_stand_in::maskz_loadu_epi16(static_cast<simde__mmask32>(in.mask), in.a.data()));
}

template <int count>
Bytes alignr_epi32(const Inputs& in) {
    return bytes_of(avx512_stand_in::alignr_epi32(vector(in.a), vector(in.b), count));
}

Bytes cvtepu16_epi32(const Inputs& in) {
    simde__m256i half;
    std::memcpy(&half, in.a.data(), 32);
    return bytes_of(avx512_stand_in::cvtepu16_epi32(half));
}

}  // namespace stand_in

struct Comparison {
    const char* name;
    Bytes (*instruction)(const Inputs&);
    Bytes (*stand_in)(const Inputs&);
};

void PrintTo(const Comparison& comparison, std::ostream* out) { *out << comparison.name; }

// The counts of valignd that the kernel takes (15), the least and the most.
const Comparison comparisons[] = {
    {"maskz_compress_epi8", instruction::maskz_compress_epi8, stand_in::maskz_compress_epi8},
    {"cmplt_epu16_mask", instruction::cmplt_epu16_mask, stand_in::cmplt_epu16_mask},
    {"cmpeq_epi16_mask", instruction::cmpeq_epi16_mask, stand_in::cmpeq_epi16_mask},
    {"testn_epi16_mask", instruction::testn_epi16_mask, stand_in::testn_epi16_mask},
    {"sub_epi16", instruction::sub_epi16, stand_in::sub_epi16},
    {"mask_storeu_epi8", instruction::mask_storeu_epi8, stand_in::mask_storeu_epi8},
    {"maskz_loadu_epi16", instruction::maskz_loadu_epi16, stand_in::maskz_loadu_epi16},
    {"alignr_epi32_by_0", instruction::alignr_epi32<0>, stand_in::alignr_epi32<0>},
    {"alignr_epi32_by_1", instruction::alignr_epi32<1>, stand_in::alignr_epi32<1>},
    {"alignr_epi32_by_15", instruction::alignr_epi32<15>, stand_in::alignr_epi32<15>},
    {"cvtepu16_epi32", instruction::cvtepu16_epi32, stand_in::cvtepu16_epi32},
};

class StandIn : public testing::TestWithParam<Comparison> {};

TEST_P(StandIn, GivesWhatTheInstructionGives) {
    if (!this_cpu_features().avx512) {
        GTEST_SKIP() << "this CPU has no AVX-512 to compare the stand-in with";
    }
    const Comparison& comparison = GetParam();
    int differences = 0;
    for (const Inputs& inputs : compared_inputs()) {
        const Bytes from_instruction = comparison.instruction(inputs);
        const Bytes from_stand_in = comparison.stand_in(inputs);
        if (from_instruction != from_stand_in && ++differences <= 3) {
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
