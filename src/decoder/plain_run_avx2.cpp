#if defined(__x86_64__) || defined(_M_X64)

#include <immintrin.h>

#include <bit>

#include "decoder/plain_run.h"
#include "decoder/utf8_compress_table.h"

#if defined(__GNUC__)
#define AVX2_TARGET __attribute__((target("avx2,popcnt")))
#define AVX2_INLINE __attribute__((target("avx2,popcnt"), always_inline)) inline
#else
#define AVX2_TARGET
#define AVX2_INLINE __forceinline
#endif

namespace {

// The shuffle of the compress table for the group of four units at `index`.
AVX2_INLINE __m128i compress_shuffle(unsigned index) {
    return _mm_load_si128(
        reinterpret_cast<const __m128i*>(utf8_compress_table.shuffles[index].data()));
}

// The UTF-8 bytes of the first `units` units of a block, from its masks of ASCII units and of
// three-byte units (a bit per unit).
AVX2_INLINE unsigned block_prefix_bytes(unsigned ascii, unsigned three_bytes, unsigned units) {
    const unsigned prefix = (1u << units) - 1;
    return units + static_cast<unsigned>(std::popcount(~ascii & prefix)) +
           static_cast<unsigned>(std::popcount(three_bytes & prefix));
}

// Writes the UTF-8 of sixteen units below 0x800 at `out`, in two groups of eight units.
// `ascii_lanes` holds the ASCII units 0-7 in bits 0-7 and 8-15 in bits 16-23. Stores 16 bytes
// from the end of the first eight units' bytes, at most 32 bytes in all.
AVX2_INLINE unsigned put_two_byte_block_utf8(__m256i units, __m256i ascii, unsigned ascii_lanes,
                                             char* out) {
    const __m256i lead = _mm256_or_si256(_mm256_srli_epi16(units, 6), _mm256_set1_epi16(0xC0));
    const __m256i trail =
        _mm256_or_si256(_mm256_and_si256(units, _mm256_set1_epi16(0x3F)), _mm256_set1_epi16(0x80));
    const __m256i pairs =
        _mm256_or_si256(_mm256_blendv_epi8(lead, units, ascii), _mm256_slli_epi16(trail, 8));
    const unsigned index_low = ascii_lanes & 0xFF;
    const unsigned index_high = ascii_lanes >> 16 & 0xFF;
    const auto& table = utf8_compress_two_byte_table;
    const __m256i shuffle = _mm256_inserti128_si256(
        _mm256_castsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(table.shuffles[index_low].data()))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(table.shuffles[index_high].data())), 1);
    const __m256i bytes = _mm256_shuffle_epi8(pairs, shuffle);
    const unsigned length_low = table.lengths[index_low];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + length_low),
                     _mm256_extracti128_si256(bytes, 1));
    return length_low + table.lengths[index_high];
}

// Writes the UTF-8 of sixteen units, none of them a surrogate, at `out`, in four groups of four
// units. Byte g of `groups` is the compress table's index for units 4g to 4g+3. Stores 16 bytes
// from the end of the first twelve units' bytes, at most 52 bytes in all.
AVX2_INLINE unsigned put_block_utf8(__m256i units, __m256i ascii, __m256i three_bytes,
                                    unsigned groups, char* out) {
    const __m256i low =
        _mm256_or_si256(_mm256_and_si256(units, _mm256_set1_epi16(0x3F)), _mm256_set1_epi16(0x80));
    const __m256i middle =
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(units, 6), _mm256_set1_epi16(0x3F)),
                        _mm256_set1_epi16(0x80));
    const __m256i lead_of_two =
        _mm256_or_si256(_mm256_srli_epi16(units, 6), _mm256_set1_epi16(0xC0));
    const __m256i lead_of_three =
        _mm256_or_si256(_mm256_srli_epi16(units, 12), _mm256_set1_epi16(0xE0));
    const __m256i first = _mm256_blendv_epi8(
        _mm256_blendv_epi8(lead_of_two, lead_of_three, three_bytes), units, ascii);
    const __m256i second = _mm256_blendv_epi8(low, middle, three_bytes);
    const __m256i first_two = _mm256_or_si256(first, _mm256_slli_epi16(second, 8));
    // Units 0-3 and 8-11, and units 4-7 and 12-15: the two 128-bit halves unpack on their own.
    const __m256i lanes_a = _mm256_unpacklo_epi16(first_two, low);
    const __m256i lanes_b = _mm256_unpackhi_epi16(first_two, low);

    const unsigned index0 = groups & 0xFF;
    const unsigned index1 = groups >> 8 & 0xFF;
    const unsigned index2 = groups >> 16 & 0xFF;
    const unsigned index3 = groups >> 24;
    const __m256i bytes_a = _mm256_shuffle_epi8(
        lanes_a, _mm256_inserti128_si256(_mm256_castsi128_si256(compress_shuffle(index0)),
                                         compress_shuffle(index2), 1));
    const __m256i bytes_b = _mm256_shuffle_epi8(
        lanes_b, _mm256_inserti128_si256(_mm256_castsi128_si256(compress_shuffle(index1)),
                                         compress_shuffle(index3), 1));
    const auto& lengths = utf8_compress_table.lengths;
    char* to = out;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(bytes_a));
    to += lengths[index0];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(bytes_b));
    to += lengths[index1];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_extracti128_si256(bytes_a, 1));
    to += lengths[index2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_extracti128_si256(bytes_b, 1));
    to += lengths[index3];
    return static_cast<unsigned>(to - out);
}

constexpr unsigned block_units = 16;

// Writes the UTF-8 of the sixteen units at `units_at` up to the first zero unit or surrogate at
// `to`, moving it past them, and returns how many units that is (16 when none stops the block).
AVX2_INLINE unsigned put_block(const unsigned char* units_at, char*& to) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units_at));
    const __m256i high_bits = _mm256_and_si256(units, _mm256_set1_epi16(-0x800));  // 0xF800
    const __m256i ascii =
        _mm256_cmpeq_epi16(_mm256_and_si256(units, _mm256_set1_epi16(-0x80)), zero);  // 0xFF80
    const __m256i three_bytes =
        _mm256_xor_si256(_mm256_cmpeq_epi16(high_bits, zero), _mm256_set1_epi16(-1));
    const __m256i stops =
        _mm256_or_si256(_mm256_cmpeq_epi16(units, zero),
                        _mm256_cmpeq_epi16(high_bits, _mm256_set1_epi16(-0x2800)));  // 0xD800
    // Packed, each half holds its eight units' ASCII bytes, then their three-byte bytes.
    const __m256i classes = _mm256_packs_epi16(ascii, three_bytes);
    const auto class_bits = static_cast<unsigned>(_mm256_movemask_epi8(classes));
    const auto stop_bytes = static_cast<unsigned>(_mm256_movemask_epi8(stops));

    unsigned written = 0;
    if ((class_bits & 0xFF00FF00) == 0) {
        written = put_two_byte_block_utf8(units, ascii, class_bits, to);
    } else {
        // Each group's four bits of each kind side by side, in the compress table's order.
        const __m256i group_order =
            _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15, 0, 1, 2, 3, 8, 9,
                             10, 11, 4, 5, 6, 7, 12, 13, 14, 15);
        const auto groups =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_shuffle_epi8(classes, group_order)));
        written = put_block_utf8(units, ascii, three_bytes, groups, to);
    }
    if (stop_bytes == 0) {
        to += written;
        return block_units;
    }
    const auto plain_units = static_cast<unsigned>(std::countr_zero(stop_bytes)) / 2;
    const unsigned ascii_units = (class_bits & 0xFF) | (class_bits >> 8 & 0xFF00);
    const unsigned three_byte_units = (class_bits >> 8 & 0xFF) | (class_bits >> 16 & 0xFF00);
    to += block_prefix_bytes(ascii_units, three_byte_units, plain_units);
    return plain_units;
}

}  // namespace

AVX2_TARGET const unsigned char* copy_plain_run_avx2(const unsigned char* next,
                                                     const unsigned char* end, char*& out) {
    char* to = out;
    while (end - next >= 2 * block_units) {
        const unsigned plain_units = put_block(next, to);
        next += 2 * plain_units;
        if (plain_units != block_units && !put_surrogate_pair(next, end, to)) {
            out = to;
            return next;
        }
    }
    // Fewer than a block's units are left.
    out = to;
    return copy_plain_run_sse41(next, end, out);
}

#endif
