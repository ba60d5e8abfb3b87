#if defined(__x86_64__) || defined(_M_X64)

#include <immintrin.h>

#include <bit>

#include "decoder/plain_run.h"
#include "decoder/utf8_compress_table.h"

#if defined(__GNUC__)
#define SSE41_TARGET __attribute__((target("sse4.1")))
#define SSE41_INLINE __attribute__((target("sse4.1"), always_inline)) inline
#else
#define SSE41_TARGET
#define SSE41_INLINE __forceinline
#endif

namespace {

constexpr unsigned block_units = 8;

SSE41_INLINE __m128i load_shuffle(const std::array<std::uint8_t, 16>& shuffle) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle.data()));
}

// The UTF-8 bytes of the first `units` units of a block, from its masks of ASCII units (bits 0
// to 7) and three-byte units (bits 8 to 15).
SSE41_INLINE unsigned block_prefix_bytes(unsigned classes, unsigned units) {
    const unsigned prefix = (1u << units) - 1;
    return units + static_cast<unsigned>(std::popcount(~classes & prefix)) +
           static_cast<unsigned>(std::popcount(classes >> 8 & prefix));
}

// Writes the UTF-8 of eight units below 0x800 at `out`; bits 0 to 7 of `classes` are the ASCII
// units. Stores 16 bytes.
SSE41_INLINE unsigned put_two_byte_block_utf8(__m128i units, __m128i ascii, unsigned classes,
                                              char* out) {
    const __m128i lead = _mm_or_si128(_mm_srli_epi16(units, 6), _mm_set1_epi16(0xC0));
    const __m128i trail =
        _mm_or_si128(_mm_and_si128(units, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
    const __m128i pairs =
        _mm_or_si128(_mm_blendv_epi8(lead, units, ascii), _mm_slli_epi16(trail, 8));
    const unsigned index = classes & 0xFF;
    const auto& table = utf8_compress_two_byte_table;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(pairs, load_shuffle(table.shuffles[index])));
    return table.lengths[index];
}

// Writes the UTF-8 of eight units, none of them a surrogate, at `out`, in two groups of four;
// `classes` as above. Stores 16 bytes from the end of the first four units' bytes, at most 28
// bytes in all.
SSE41_INLINE unsigned put_block_utf8(__m128i units, __m128i ascii, __m128i three_bytes,
                                     unsigned classes, char* out) {
    const __m128i low =
        _mm_or_si128(_mm_and_si128(units, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
    const __m128i middle = _mm_or_si128(
        _mm_and_si128(_mm_srli_epi16(units, 6), _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
    const __m128i lead_of_two = _mm_or_si128(_mm_srli_epi16(units, 6), _mm_set1_epi16(0xC0));
    const __m128i lead_of_three = _mm_or_si128(_mm_srli_epi16(units, 12), _mm_set1_epi16(0xE0));
    const __m128i first =
        _mm_blendv_epi8(_mm_blendv_epi8(lead_of_two, lead_of_three, three_bytes), units, ascii);
    const __m128i second = _mm_blendv_epi8(low, middle, three_bytes);
    // Two bytes in each 16-bit lane, then the third beside them in each 32-bit lane.
    const __m128i first_two = _mm_or_si128(first, _mm_slli_epi16(second, 8));
    const __m128i lanes_low = _mm_unpacklo_epi16(first_two, low);
    const __m128i lanes_high = _mm_unpackhi_epi16(first_two, low);

    const unsigned index_low = (classes & 0x0F) | (classes >> 4 & 0xF0);
    const unsigned index_high = (classes >> 4 & 0x0F) | (classes >> 8 & 0xF0);
    const auto& table = utf8_compress_table;
    const unsigned length_low = table.lengths[index_low];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(lanes_low, load_shuffle(table.shuffles[index_low])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + length_low),
                     _mm_shuffle_epi8(lanes_high, load_shuffle(table.shuffles[index_high])));
    return length_low + table.lengths[index_high];
}

// Writes the UTF-8 of the eight units at `units_at` up to the first zero unit or surrogate at
// `to`, moving it past them, and returns how many units that is (8 when none stops the block).
SSE41_INLINE unsigned put_block(const unsigned char* units_at, char*& to) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units_at));
    const __m128i high_bits = _mm_and_si128(units, _mm_set1_epi16(-0x800));  // 0xF800
    const __m128i ascii =
        _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(-0x80)), zero);  // 0xFF80
    const __m128i three_bytes = _mm_xor_si128(_mm_cmpeq_epi16(high_bits, zero), _mm_set1_epi16(-1));
    const __m128i stops =
        _mm_or_si128(_mm_cmpeq_epi16(units, zero),
                     _mm_cmpeq_epi16(high_bits, _mm_set1_epi16(-0x2800)));  // 0xD800
    const auto classes =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, three_bytes)));
    const auto stop_bytes = static_cast<unsigned>(_mm_movemask_epi8(stops));

    const unsigned written = (classes & 0xFF00) == 0
                                 ? put_two_byte_block_utf8(units, ascii, classes, to)
                                 : put_block_utf8(units, ascii, three_bytes, classes, to);
    if (stop_bytes == 0) {
        to += written;
        return block_units;
    }
    const auto plain_units = static_cast<unsigned>(std::countr_zero(stop_bytes)) / 2;
    to += block_prefix_bytes(classes, plain_units);
    return plain_units;
}

}  // namespace

SSE41_TARGET const unsigned char* copy_plain_run_sse41(const unsigned char* next,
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
    return copy_plain_run_scalar(next, end, out);
}

#endif
