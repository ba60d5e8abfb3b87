#pragma once

// Stand-ins for the AVX-512 instructions of the decoder's kernel that SIMDe 0.7.4 lacks (and one
// it has, with undefined behaviour), each
// written from Intel's description of the instruction, on SIMDe's types. avx512_on_simde.h gives
// them the intrinsics' names; on a CPU with AVX-512, avx512_stand_in_test compares each with the
// instruction itself.

#include <simde/x86/avx512.h>

#include <cstdint>
#include <cstring>

namespace avx512_stand_in {

inline bool bit(std::uint64_t mask, unsigned lane) { return (mask >> lane & 1) != 0; }

// vpcompressb, zero-masked: the bytes of `a` whose bits `k` sets, one after the other, then
// zeros.
inline simde__m512i maskz_compress_epi8(simde__mmask64 k, simde__m512i a) {
    std::uint8_t from[64];
    std::uint8_t to[64] = {};
    std::memcpy(from, &a, 64);
    unsigned kept = 0;
    for (unsigned lane = 0; lane < 64; ++lane) {
        if (bit(k, lane)) to[kept++] = from[lane];
    }
    simde__m512i result;
    std::memcpy(&result, to, 64);
    return result;
}

// A bit for each 16-bit lane where `holds` is true of the lanes of `a` and `b`.
template <typename Predicate>
simde__mmask32 lane_mask(simde__m512i a, simde__m512i b, Predicate holds) {
    std::uint16_t left[32];
    std::uint16_t right[32];
    std::memcpy(left, &a, 64);
    std::memcpy(right, &b, 64);
    simde__mmask32 mask = 0;
    for (unsigned lane = 0; lane < 32; ++lane) {
        if (holds(left[lane], right[lane])) mask |= simde__mmask32{1} << lane;
    }
    return mask;
}

// vpcmpuw with "less than", unsigned.
inline simde__mmask32 cmplt_epu16_mask(simde__m512i a, simde__m512i b) {
    return lane_mask(a, b, [](std::uint16_t x, std::uint16_t y) { return x < y; });
}

// vpcmpeqw.
inline simde__mmask32 cmpeq_epi16_mask(simde__m512i a, simde__m512i b) {
    return lane_mask(a, b, [](std::uint16_t x, std::uint16_t y) { return x == y; });
}

// vptestnmw: where `a & b` is zero.
inline simde__mmask32 testn_epi16_mask(simde__m512i a, simde__m512i b) {
    return lane_mask(a, b, [](std::uint16_t x, std::uint16_t y) { return (x & y) == 0; });
}

// vpsubw: each 16-bit lane of `a` less that of `b`, wrapping, as the instruction does. (SIMDe
// 0.7.4's own subtracts signed shorts, an overflow that UBSan stops at.)
inline simde__m512i sub_epi16(simde__m512i a, simde__m512i b) {
    std::uint16_t left[32];
    std::uint16_t right[32];
    std::memcpy(left, &a, 64);
    std::memcpy(right, &b, 64);
    for (unsigned lane = 0; lane < 32; ++lane) {
        left[lane] = static_cast<std::uint16_t>(left[lane] - right[lane]);
    }
    simde__m512i result;
    std::memcpy(&result, left, 64);
    return result;
}

// vmovdqu8 to memory under a mask: only the bytes that `k` sets are written; no other byte of
// memory is touched, read or written.
inline void mask_storeu_epi8(void* to, simde__mmask64 k, simde__m512i a) {
    std::uint8_t from[64];
    std::memcpy(from, &a, 64);
    auto* const bytes = static_cast<unsigned char*>(to);
    for (unsigned lane = 0; lane < 64; ++lane) {
        if (bit(k, lane)) bytes[lane] = from[lane];
    }
}

// vmovdqu16 from memory, zero-masked: the 16-bit lanes that `k` sets are read, the rest are zero
// and not read at all, so that no lane left out can fault.
inline simde__m512i maskz_loadu_epi16(simde__mmask32 k, const void* from) {
    std::uint16_t lanes[32] = {};
    const auto* const bytes = static_cast<const unsigned char*>(from);
    for (unsigned lane = 0; lane < 32; ++lane) {
        if (bit(k, lane)) std::memcpy(&lanes[lane], bytes + 2 * lane, 2);
    }
    simde__m512i result;
    std::memcpy(&result, lanes, 64);
    return result;
}

// valignd: the 32 32-bit lanes of `a` (high) and `b` (low) shifted down by `count` lanes, the
// low sixteen kept.
inline simde__m512i alignr_epi32(simde__m512i a, simde__m512i b, int count) {
    std::uint32_t both[32];
    std::memcpy(both, &b, 64);
    std::memcpy(both + 16, &a, 64);
    std::uint32_t lanes[16];
    for (unsigned lane = 0; lane < 16; ++lane) lanes[lane] = both[(lane + (count & 15)) % 32];
    simde__m512i result;
    std::memcpy(&result, lanes, 64);
    return result;
}

// vpmovzxwd: each 16-bit lane of `a` zero-extended to a 32-bit lane.
inline simde__m512i cvtepu16_epi32(simde__m256i a) {
    std::uint16_t from[16];
    std::memcpy(from, &a, 32);
    std::uint32_t lanes[16];
    for (unsigned lane = 0; lane < 16; ++lane) lanes[lane] = from[lane];
    simde__m512i result;
    std::memcpy(&result, lanes, 64);
    return result;
}

}  // namespace avx512_stand_in
