#if defined(__x86_64__) || defined(_M_X64)

#include <immintrin.h>

#include <bit>

#include "decoder/plain_run.h"
#include "decoder/utf8_compress_table.h"

#if defined(__GNUC__)
#define SSE41_TARGET __attribute__((target("sse4.1")))
#else
#define SSE41_TARGET
#endif

namespace {

// The UTF-8 bytes of the first `units` units of a block, from its masks of ASCII units (bits 0
// to 7) and three-byte units (bits 8 to 15).
unsigned block_prefix_bytes(unsigned classes, unsigned units) {
    const unsigned prefix = (1u << units) - 1;
    return units + static_cast<unsigned>(std::popcount(~classes & prefix)) +
           static_cast<unsigned>(std::popcount(classes >> 8 & prefix));
}

// Writes the UTF-8 of eight units, none of them a surrogate, at `out`; `classes` as above.
// Stores 16 bytes from the end of the first four units' bytes, at most 28 bytes in all.
SSE41_TARGET unsigned put_block_utf8(__m128i units, __m128i ascii, __m128i three_bytes,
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
    const auto* const shuffles = utf8_compress_table.shuffles.data();
    const __m128i bytes_low = _mm_shuffle_epi8(
        lanes_low, _mm_load_si128(reinterpret_cast<const __m128i*>(shuffles[index_low].data())));
    const __m128i bytes_high = _mm_shuffle_epi8(
        lanes_high, _mm_load_si128(reinterpret_cast<const __m128i*>(shuffles[index_high].data())));
    const unsigned length_low = utf8_compress_table.lengths[index_low];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes_low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + length_low), bytes_high);
    return length_low + utf8_compress_table.lengths[index_high];
}

}  // namespace

SSE41_TARGET const unsigned char* copy_plain_run_sse41(const unsigned char* next,
                                                       const unsigned char* end, char*& out) {
    char* to = out;
    const __m128i zero = _mm_setzero_si128();
    while (end - next >= 16) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next));
        const __m128i high_bits = _mm_and_si128(units, _mm_set1_epi16(-0x800));  // 0xF800
        const __m128i ascii =
            _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(-0x80)), zero);  // 0xFF80
        const __m128i three_bytes =
            _mm_xor_si128(_mm_cmpeq_epi16(high_bits, zero), _mm_set1_epi16(-1));
        const __m128i stops =
            _mm_or_si128(_mm_cmpeq_epi16(units, zero),
                         _mm_cmpeq_epi16(high_bits, _mm_set1_epi16(-0x2800)));  // 0xD800
        const auto classes =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, three_bytes)));
        const auto stop_bytes = static_cast<unsigned>(_mm_movemask_epi8(stops));

        unsigned written = 8;
        if ((classes & 0xFF) == 0xFF) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(units, units));
        } else {
            written = put_block_utf8(units, ascii, three_bytes, classes, to);
        }
        if (stop_bytes != 0) {
            const auto plain_units = static_cast<unsigned>(std::countr_zero(stop_bytes)) / 2;
            out = to + block_prefix_bytes(classes, plain_units);
            return next + 2 * plain_units;
        }
        to += written;
        next += 16;
    }
    out = to;
    return copy_plain_run_scalar(next, end, out);
}

#endif
