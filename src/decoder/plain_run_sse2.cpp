/*
 * Converts UTF-16LE to UTF-8 eight units at a time, picking one of three ways to write a block
 * from its units' classes. A zero unit or a surrogate stops the block: the units before it are
 * written, then the pair or label step decides whether the run goes on. Fewer than eight units at
 * the end go to copy_plain_run_scalar().
 */
#include "decoder/x86_64.h"

#if defined(DECODER_X86_64)

#include <emmintrin.h>

#include <bit>

#include "decoder/plain_run.h"
#include "utf8.h"

// SSE2 has no byte shuffle: blocks of eight units go whole only when they are all ASCII or all
// two bytes long; any other block goes unit by unit.
const unsigned char* copy_plain_run_sse2(const unsigned char* next, const unsigned char* end,
                                         std::string_view label, char*& out) {
    char* to = out;
    const __m128i zero = _mm_setzero_si128();
    while (end - next >= 16) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next));
        const __m128i high_bits = _mm_and_si128(units, _mm_set1_epi16(-0x800));  // 0xF800
        const __m128i ascii =
            _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(-0x80)), zero);  // 0xFF80
        const __m128i two_bytes = _mm_andnot_si128(ascii, _mm_cmpeq_epi16(high_bits, zero));
        const __m128i stops =
            _mm_or_si128(_mm_cmpeq_epi16(units, zero),
                         _mm_cmpeq_epi16(high_bits, _mm_set1_epi16(-0x2800)));  // 0xD800
        const auto classes =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, two_bytes)));
        const auto stop_bytes = static_cast<unsigned>(_mm_movemask_epi8(stops));
        // The mask has two bits a unit: a first stop at unit 3 sets bits 6 and 7, and 6 / 2 gives
        // three plain units.
        const unsigned plain_units =
            stop_bytes == 0 ? 8 : static_cast<unsigned>(std::countr_zero(stop_bytes)) / 2;

        if ((classes & 0xFF) == 0xFF) {
            // A zero unit counts as ASCII, so eight bytes are stored even in a stopped block, but
            // `to` passes only those before the stop.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(units, units));
            to += plain_units;
        } else if (classes >> 8 == 0xFF) {
            // Lead byte 0xC0 | unit >> 6, then 0x80 | the low six bits, in each 16-bit lane.
            const __m128i lead = _mm_or_si128(_mm_srli_epi16(units, 6), _mm_set1_epi16(0xC0));
            const __m128i trail =
                _mm_or_si128(_mm_and_si128(units, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
            // Lanes are stored low byte first, so the trail byte goes in the high half: 0x00E9
            // gives 0xC3, then 0xA9.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                             _mm_or_si128(lead, _mm_slli_epi16(trail, 8)));
            to += 2 * plain_units;
        } else {
            for (unsigned i = 0; i < plain_units; ++i) {
                to = put_utf8(static_cast<char16_t>(next[2 * i] | (next[2 * i + 1] << 8)), to);
            }
        }
        next += 2 * plain_units;
        if (plain_units != 8 && !put_surrogate_pair(next, end, to) &&
            !put_next_label(next, end, label, to)) {
            out = to;
            return next;
        }
    }
    // The scalar loop takes its write position from `out`, so `to` must be stored there first.
    out = to;
    return copy_plain_run_scalar(next, end, label, out);
}

#endif
