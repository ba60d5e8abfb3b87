#include "decoder/x86_64.h"

#if defined(DECODER_X86_64)

#include <immintrin.h>

#include <bit>

#include "decoder/plain_run.h"
#include "decoder/utf8_compress_table.h"

#define SSE41_TARGET DECODER_TARGET("sse4.1")
#define SSE41_INLINE DECODER_TARGET_INLINE("sse4.1")

namespace {

constexpr unsigned block_units = 8;

SSE41_INLINE __m128i load_shuffle(const std::array<std::uint8_t, 16>& shuffle) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle.data()));
}

// The UTF-8 bytes of the first `units` units of a block, from its masks of ASCII units (bits 0
// to 7) and units of at most two bytes (bits 8 to 15).
SSE41_INLINE unsigned block_prefix_bytes(unsigned classes, unsigned units) {
    const unsigned prefix = (1u << units) - 1;
    return units + static_cast<unsigned>(std::popcount(~classes & prefix)) +
           static_cast<unsigned>(std::popcount(~(classes >> 8) & prefix));
}

// Writes the UTF-8 of eight units at `out`, in two groups of four, from the low and high two
// bytes of each unit's lane in the compress table's layout; `classes` as above. Stores 16 bytes
// from the end of the first four units' bytes, at most 28 bytes in all.
SSE41_INLINE unsigned put_block_utf8(__m128i low_bytes, __m128i high_bytes, unsigned classes,
                                     char* out) {
    const __m128i lanes_low = _mm_unpacklo_epi16(low_bytes, high_bytes);
    const __m128i lanes_high = _mm_unpackhi_epi16(low_bytes, high_bytes);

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

// Writes the UTF-8 of the eight units at `units_at` up to the first zero unit or surrogate
// outside a whole pair at `to`, moving it past them, and returns how many units that is (8 when
// none stops the block). A high half in the last lane stops the block: its low half is in the
// next; `label_follows` tells whether the stop is a zero unit with plain text after it in the
// block. Every block takes the same steps, and lanes hold their bytes as in the AVX2 kernel.
SSE41_INLINE unsigned put_block(const unsigned char* units_at, char*& to, bool& label_follows) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units_at));
    const __m128i high_bits = _mm_and_si128(units, _mm_set1_epi16(-0x800));  // 0xF800
    const __m128i ascii =
        _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(-0x80)), zero);  // 0xFF80
    const __m128i below_800 = _mm_cmpeq_epi16(high_bits, zero);
    const __m128i surrogates = _mm_cmpeq_epi16(high_bits, _mm_set1_epi16(-0x2800));  // 0xD800
    const auto zero_bytes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(units, zero)));
    unsigned stop_bytes = zero_bytes;

    const __m128i low_six = _mm_and_si128(units, _mm_set1_epi16(0x3F));
    const __m128i next_six = _mm_and_si128(_mm_slli_epi16(units, 2), _mm_set1_epi16(0x3F00));
    const __m128i marks = _mm_blendv_epi8(_mm_set1_epi16(-0x7F80),  // 0x8080
                                          _mm_set1_epi16(-0x3F80),  // 0xC080
                                          below_800);
    __m128i low_bytes = _mm_or_si128(_mm_or_si128(low_six, next_six), marks);
    const __m128i high_bytes = _mm_or_si128(_mm_srli_epi16(units, 12), _mm_set1_epi16(0xE0));
    __m128i at_most_two = below_800;

    if (_mm_testz_si128(surrogates, surrogates) == 0) {
        at_most_two = _mm_or_si128(below_800, surrogates);
        const __m128i high_halves = _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(-0x400)),
                                                    _mm_set1_epi16(-0x2800));  // 0xFC00, 0xD800
        const __m128i low_halves = _mm_xor_si128(surrogates, high_halves);
        // Two bits a unit; a half is whole when the other half stands beside it.
        const auto highs = static_cast<unsigned>(_mm_movemask_epi8(high_halves));
        const auto lows = static_cast<unsigned>(_mm_movemask_epi8(low_halves));
        stop_bytes = zero_bytes | (highs & ~(lows >> 2)) | (lows & ~(highs << 2));

        // Bits 10 to 20 of a pair's character are the high half's ten bits plus 0x40. (The add
        // saturates, which no sum in a high half's lane comes near.)
        const __m128i pair_upper = _mm_adds_epu16(units, _mm_set1_epi16(0x40));
        // Its high byte is 0xD8 to 0xDC, which the xor turns into 0xF0 to 0xF4.
        const __m128i lead_of_four = _mm_xor_si128(
            _mm_and_si128(pair_upper, _mm_set1_epi16(-0x100)), _mm_set1_epi16(0x2800));
        const __m128i second_of_four =
            _mm_or_si128(_mm_and_si128(_mm_srli_epi16(pair_upper, 2), _mm_set1_epi16(0x3F)),
                         _mm_set1_epi16(0x80));
        // The low half's first byte is its middle byte with bits 4 and 5 from the high half.
        const __m128i third_of_four = _mm_xor_si128(
            low_bytes,
            _mm_andnot_si128(_mm_slli_epi16(_mm_slli_si128(units, 2), 12), _mm_set1_epi16(0x3000)));
        low_bytes = _mm_blendv_epi8(
            _mm_blendv_epi8(low_bytes, _mm_or_si128(lead_of_four, second_of_four), high_halves),
            third_of_four, low_halves);
    }
    low_bytes = _mm_blendv_epi8(low_bytes, units, ascii);
    const auto classes =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, at_most_two)));

    const unsigned written = put_block_utf8(low_bytes, high_bytes, classes, to);
    if (stop_bytes == 0) {
        to += written;
        return block_units;
    }
    const auto stop_byte = static_cast<unsigned>(std::countr_zero(stop_bytes));
    const auto plain_units = stop_byte / 2;
    // A zero unit with plain text after it in the block only ends a message.
    label_follows = (zero_bytes >> stop_byte & 1) != 0 && plain_units + 1 < block_units &&
                    (stop_bytes >> (stop_byte + 2) & 1) == 0;
    to += block_prefix_bytes(classes, plain_units);
    return plain_units;
}

}  // namespace

SSE41_TARGET const unsigned char* copy_plain_run_sse41(const unsigned char* next,
                                                       const unsigned char* end,
                                                       std::string_view label, char*& out) {
    char* to = out;
    bool label_follows = false;
    while (end - next >= 2 * block_units) {
        const unsigned plain_units = put_block(next, to, label_follows);
        next += 2 * plain_units;
        if (plain_units == block_units) continue;
        if (label_follows) {
            put_label(label, to);
            next += 2;
        } else if (!put_surrogate_pair(next, end, to) && !put_next_label(next, end, label, to)) {
            out = to;
            return next;
        }
    }
    // Fewer than a block's units are left.
    out = to;
    return copy_plain_run_scalar(next, end, label, out);
}

#endif
