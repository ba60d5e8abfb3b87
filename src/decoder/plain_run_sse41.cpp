#include "decoder/x86_64.h"

#if defined(DECODER_X86_64)

#include <immintrin.h>

#include "decoder/block_steps.h"
#include "decoder/plain_run.h"
#include "decoder/utf8_compress_table.h"

DECODER_TARGET_BEGIN("sse4.1")

// A block is eight units, one in each 16-bit lane of a 128-bit vector, with the lanes of
// block_steps.h: unpacklo/unpackhi(low_bytes, high_bytes) give units 0-3, then 4-7.

namespace {

constexpr unsigned block_units = 8;

DECODER_ALWAYS_INLINE __m128i load_shuffle(const std::array<std::uint8_t, 16>& shuffle) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle.data()));
}

// Writes the UTF-8 of the eight units at `out`, in two groups of four, from their low and high
// byte lanes. `classes`: the ASCII units (bits 0 to 7), and those of at most two bytes (bits 8 to
// 15). Stores 16 bytes from the end of the first four units' bytes, at most 28 bytes in all.
DECODER_ALWAYS_INLINE unsigned put_block_utf8(__m128i low_bytes, __m128i high_bytes,
                                              unsigned classes, char* out) {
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

// Writes the UTF-8 of the eight units at `next` (before `end`) up to the first that is not plain
// text at `to`, and moves `to` past it. `previous_units` are the block before, whose last unit a
// low surrogate in lane 0 pairs with when `low_surrogate_first` says so (block_stop_bytes()). Every
// block takes the same steps.
DECODER_ALWAYS_INLINE BlockEnd put_block(const unsigned char* next, const unsigned char* end,
                                         __m128i previous_units, unsigned low_surrogate_first,
                                         char*& to) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next));
    const __m128i high_bits = _mm_and_si128(units, _mm_set1_epi16(-0x800));  // 0xF800
    const __m128i ascii =
        _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(-0x80)), zero);  // 0xFF80
    const __m128i below_800 = _mm_cmpeq_epi16(high_bits, zero);
    const __m128i surrogates = _mm_cmpeq_epi16(high_bits, _mm_set1_epi16(-0x2800));  // 0xD800
    const auto zero_bytes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(units, zero)));
    unsigned stop_bytes = zero_bytes;
    unsigned highs = 0;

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
        const __m128i high_surrogates =
            _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(-0x400)),
                            _mm_set1_epi16(-0x2800));  // 0xFC00, 0xD800
        const __m128i low_surrogates = _mm_xor_si128(surrogates, high_surrogates);
        highs = static_cast<unsigned>(_mm_movemask_epi8(high_surrogates));
        stop_bytes = block_stop_bytes(
            zero_bytes, highs, static_cast<unsigned>(_mm_movemask_epi8(low_surrogates)),
            block_low_surrogate_after(next, end, block_units), low_surrogate_first);

        // Bits 10 to 20 of a pair's character are the high surrogate's ten bits plus 0x40.
        const __m128i pair_upper = _mm_add_epi16(units, _mm_set1_epi16(0x40));
        // Its high byte is 0xD8 to 0xDC, which the xor turns into 0xF0 to 0xF4.
        const __m128i lead_of_four = _mm_xor_si128(
            _mm_and_si128(pair_upper, _mm_set1_epi16(-0x100)), _mm_set1_epi16(0x2800));
        const __m128i second_of_four =
            _mm_or_si128(_mm_and_si128(_mm_srli_epi16(pair_upper, 2), _mm_set1_epi16(0x3F)),
                         _mm_set1_epi16(0x80));
        // The low surrogate's first byte is its middle byte with bits 4 and 5 from the high
        // surrogate.
        const __m128i third_of_four = _mm_xor_si128(
            low_bytes,
            _mm_andnot_si128(_mm_slli_epi16(_mm_alignr_epi8(units, previous_units, 14), 12),
                             _mm_set1_epi16(0x3000)));
        low_bytes = _mm_blendv_epi8(
            _mm_blendv_epi8(low_bytes, _mm_or_si128(lead_of_four, second_of_four), high_surrogates),
            third_of_four, low_surrogates);
    }
    low_bytes = _mm_blendv_epi8(low_bytes, units, ascii);
    const auto classes =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, at_most_two)));

    const unsigned written = put_block_utf8(low_bytes, high_bytes, classes, to);
    if (stop_bytes == 0) {
        to += written;
        return whole_block_end(highs, block_units);
    }
    const BlockEnd block = block_end(zero_bytes, stop_bytes, block_units);
    to += block_prefix_bytes(classes, classes >> 8, block.units);
    return block;
}

// The bytes of an ASCII stretch, units 0-15 and 16-31, and its zero units.
struct AsciiStretch {
    __m128i low_bytes;
    __m128i high_bytes;
    unsigned zeros;
};

// The 32 units of a stretch, and their bytes as the pack gives them, units 0-15 and 16-31. The pack
// takes units as signed and saturates them: ASCII gives itself, other units bytes from 0x80 on,
// but those from 0x8000 on 0.
struct PackedStretch {
    __m128i units_or;  // the units or'ed together
    __m128i low_bytes;
    __m128i high_bytes;
};

DECODER_ALWAYS_INLINE PackedStretch packed_stretch(const unsigned char* next) {
    const auto* const units = reinterpret_cast<const __m128i*>(next);
    const __m128i units0 = _mm_loadu_si128(units);
    const __m128i units1 = _mm_loadu_si128(units + 1);
    const __m128i units2 = _mm_loadu_si128(units + 2);
    const __m128i units3 = _mm_loadu_si128(units + 3);
    return {_mm_or_si128(_mm_or_si128(units0, units1), _mm_or_si128(units2, units3)),
            _mm_packus_epi16(units0, units1), _mm_packus_epi16(units2, units3)};
}

// Whether `stretch` is ASCII without zero units: its bytes are then 1 to 0x7F, the positive ones.
DECODER_ALWAYS_INLINE bool is_plain_ascii(const PackedStretch& stretch) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_testc_si128(_mm_and_si128(_mm_cmpgt_epi8(stretch.low_bytes, zero),
                                         _mm_cmpgt_epi8(stretch.high_bytes, zero)),
                           _mm_set1_epi8(-1)) != 0;
}

// `stretch` as an ASCII stretch; false when its units are not all ASCII.
DECODER_ALWAYS_INLINE bool ascii_stretch(const PackedStretch& stretch, AsciiStretch& ascii) {
    if (_mm_testz_si128(stretch.units_or, _mm_set1_epi16(-0x80)) == 0) return false;  // 0xFF80
    ascii.low_bytes = stretch.low_bytes;
    ascii.high_bytes = stretch.high_bytes;
    const __m128i zero = _mm_setzero_si128();
    ascii.zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(ascii.low_bytes, zero))) |
                  static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(ascii.high_bytes, zero)))
                      << 16;
    return true;
}

// Stores the bytes of `stretch` at `to`.
DECODER_ALWAYS_INLINE void store_stretch_bytes(const AsciiStretch& stretch, char* to) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), stretch.low_bytes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), stretch.high_bytes);
}

// Writes the ASCII stretch at `next` (before `end`) at `to` and moves `to` past it, as
// put_ascii_stretch_bytes() does; returns how many of its units it wrote, 0 when they are not all
// ASCII.
DECODER_ALWAYS_INLINE unsigned put_ascii_stretch(const unsigned char* next,
                                                 const unsigned char* end,
                                                 const StretchLabel& ascii_label,
                                                 std::string_view label, char*& to) {
    AsciiStretch stretch;
    if (!ascii_stretch(packed_stretch(next), stretch)) return 0;
    return put_ascii_stretch_bytes(stretch.zeros, next, end, ascii_label, label, to,
                                   [stretch](char* at) { store_stretch_bytes(stretch, at); });
}

// Where a run stands between its blocks: the block before, the next unit, where its UTF-8 goes,
// and whether that block ended in a high surrogate whose low surrogate starts the next, the only
// case in which the block before counts.
struct RunPlace {
    __m128i previous_units;
    const unsigned char* next;
    char* to;
    unsigned low_surrogate_first;
};

// Writes the whole block at `run.next` (before `end`) and moves past it, or up to its first stop
// and past that; false where the run ends.
DECODER_ALWAYS_INLINE bool put_next_block(RunPlace& run, const unsigned char* end,
                                          std::string_view label) {
    const BlockEnd block =
        put_block(run.next, end, run.previous_units, run.low_surrogate_first, run.to);
    run.previous_units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.next));
    run.next += 2 * block.units;
    run.low_surrogate_first = block.low_surrogate_first;
    return block.units == block_units || pass_block_stop(block, run.next, end, label, run.to);
}

// Copies the rest of a run that is not ASCII, or has fewer units left than a stretch, block by
// block, and its last units by the scalar kernel.
DECODER_NEVER_INLINE const unsigned char* copy_run_by_blocks(const unsigned char* next,
                                                             const unsigned char* end,
                                                             std::string_view label, char*& out) {
    RunPlace run{_mm_setzero_si128(), next, out, 0};
    bool going = true;
    while (going && end - run.next >= 2 * block_units) going = put_next_block(run, end, label);
    out = run.to;
    return going ? copy_plain_run_scalar(run.next, end, label, out) : run.next;
}

// copy_by_stretches() with this kernel's stretches and blocks.
DECODER_NEVER_INLINE const unsigned char* copy_rest_of_run(const unsigned char* next,
                                                           const unsigned char* end,
                                                           std::string_view label, char*& out) {
    const StretchLabel ascii_label = stretch_label(label);
    return copy_by_stretches(
        next, end, out,
        [&](const unsigned char* at, char*& to) {
            return put_ascii_stretch(at, end, ascii_label, label, to);
        },
        [&](const unsigned char* at, char*& to) { return copy_run_by_blocks(at, end, label, to); });
}

}  // namespace

const unsigned char* copy_plain_run_sse41(const unsigned char* next, const unsigned char* end,
                                          std::string_view label, char*& out) {
    const StretchLabel ascii_label = stretch_label(label);
    char* to = out;
    if (end - next >= 2 * stretch_units) {
        const unsigned char* const last_stretch = end - 2 * stretch_units;
        do {
            const PackedStretch stretch = packed_stretch(next);
            if (is_plain_ascii(stretch)) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to), stretch.low_bytes);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), stretch.high_bytes);
                to += stretch_units;
            } else {
                AsciiStretch ascii;
                if (!ascii_stretch(stretch, ascii)) {
                    out = to;
                    return copy_run_by_blocks(next, end, label, out);
                }
                if (!put_lone_zero_stretch(ascii.zeros, next, end, ascii_label, to,
                                           [ascii](char* at) { store_stretch_bytes(ascii, at); })) {
                    out = to;
                    return copy_rest_of_run(next, end, label, out);
                }
            }
            next += 2 * stretch_units;
        } while (next <= last_stretch);
    }
    out = to;
    return next == end ? next : copy_run_by_blocks(next, end, label, out);
}

DECODER_TARGET_END

#endif
