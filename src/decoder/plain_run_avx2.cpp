#include "decoder/x86_64.h"

#if defined(DECODER_X86_64)

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdint>

#include "decoder/block_steps.h"
#include "decoder/plain_run.h"
#include "decoder/utf8_compress_table.h"

DECODER_TARGET_BEGIN("avx2,popcnt")

// A block is sixteen units, one in each 16-bit lane of a 256-bit vector: units 0-7 in its low
// 128-bit half, 8-15 in its high half, with the lanes of block_steps.h:
//
//   unpacklo(low_bytes, high_bytes): units 0-3 | units 8-11    (each 128-bit half on its own)
//   unpackhi(low_bytes, high_bytes): units 4-7 | units 12-15
//
// the four groups of four stored in the order of their units.

namespace {

// The shuffle of the compress table for the group of four units at `index`.
DECODER_ALWAYS_INLINE __m128i compress_shuffle(unsigned index) {
    return _mm_load_si128(
        reinterpret_cast<const __m128i*>(utf8_compress_table.shuffles[index].data()));
}

// Writes the UTF-8 of sixteen units at `out`, in four groups of four units, from the low and
// high two bytes of each unit's lane in the compress table's layout. Byte g of `groups` is the
// compress table's index for units 4g to 4g+3. Stores 16 bytes from the end of the first twelve
// units' bytes, at most 52 bytes in all.
DECODER_ALWAYS_INLINE unsigned put_block_utf8(__m256i low_bytes, __m256i high_bytes,
                                              unsigned groups, char* out) {
    // Units 0-3 and 8-11, and units 4-7 and 12-15: the two 128-bit halves unpack on their own.
    const __m256i lanes_a = _mm256_unpacklo_epi16(low_bytes, high_bytes);
    const __m256i lanes_b = _mm256_unpackhi_epi16(low_bytes, high_bytes);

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

// Writes the UTF-8 of sixteen three-byte units at `out`, from the low and high two bytes of their
// lanes as put_block_utf8() takes them.
DECODER_ALWAYS_INLINE void put_three_byte_block(__m256i low_bytes, __m256i high_bytes, char* out) {
    const __m256i shuffle = _mm256_broadcastsi128_si256(compress_shuffle(0));
    const __m256i bytes_a =
        _mm256_shuffle_epi8(_mm256_unpacklo_epi16(low_bytes, high_bytes), shuffle);
    const __m256i bytes_b =
        _mm256_shuffle_epi8(_mm256_unpackhi_epi16(low_bytes, high_bytes), shuffle);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes_a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_castsi256_si128(bytes_b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(bytes_a, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36), _mm256_extracti128_si256(bytes_b, 1));
}

constexpr unsigned block_units = 16;

// Eight set 32-bit lanes then eight clear ones: loaded from lane 8 - n, the first n lanes are set.
constexpr std::array<std::int32_t, 16> tail_lane_masks{-1, -1, -1, -1, -1, -1, -1, -1};
// A set 16-bit lane amid clear ones: loaded from lane 16 - n, only lane n is set.
constexpr std::array<std::int16_t, 32> unit_lane_masks{0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 0, -1};

// The masks and marks that every block takes, made once for a run: left as constants, GCC builds
// each one again in every block from an integer register, three instructions each.
struct BlockConstants {
    __m256i high_five_bits;   // 0xF800
    __m256i non_ascii_bits;   // 0xFF80
    __m256i surrogate_bits;   // 0xD800
    __m256i last_six_bits;    // 0x003F
    __m256i middle_six_bits;  // 0x3F00, taken after a shift by two
    __m256i lead_of_three;    // 0x00E0
    __m256i three_marks;      // 0x8080: a continuation byte's mark in both bytes
    __m256i two_marks;        // 0xC080: a lead byte of two, then a continuation byte
};

// `value` in every 16-bit lane. The empty asm hides the vector from GCC, which then keeps it (in
// a register or on the stack) instead of making it again.
DECODER_ALWAYS_INLINE __m256i broadcast_made_once(short value) {
    __m256i vector = _mm256_set1_epi16(value);
#if defined(__GNUC__)
    __asm__("" : "+x"(vector));
#endif
    return vector;
}

DECODER_ALWAYS_INLINE BlockConstants block_constants() {
    BlockConstants constants;
    constants.high_five_bits = broadcast_made_once(-0x800);
    constants.non_ascii_bits = broadcast_made_once(-0x80);
    constants.surrogate_bits = broadcast_made_once(-0x2800);
    constants.last_six_bits = broadcast_made_once(0x3F);
    constants.middle_six_bits = broadcast_made_once(0x3F00);
    constants.lead_of_three = broadcast_made_once(0xE0);
    constants.three_marks = broadcast_made_once(-0x7F80);
    constants.two_marks = broadcast_made_once(-0x3F80);
    return constants;
}

// Writes the UTF-8 of the sixteen units `units`, loaded from `next` (before `end`), up to the first
// that is not plain text at `to`, and moves `to` past it. `previous_units` are the block before,
// whose last unit a low surrogate in lane 0 pairs with when `low_surrogate_first` says so
// (block_stop_bytes()). A zero unit that is the block's only stop, with plain text
// after it, does not stop it but is written as `label` (when that is 16 bytes or more): a stop
// costs far more than the move.
//
// Every block takes the four-group steps but one of three-byte units alone: choosing fewer steps
// for text below U+0800, or for ASCII, mispredicts on mixed text more than it saves, while blocks
// of three-byte units alone come in long runs (Chinese, Japanese) or hardly at all.
DECODER_ALWAYS_INLINE BlockEnd put_block(__m256i units, const unsigned char* next,
                                         const unsigned char* end, __m256i previous_units,
                                         unsigned low_surrogate_first,
                                         const BlockConstants& constants, std::string_view label,
                                         char*& to) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i high_bits = _mm256_and_si256(units, constants.high_five_bits);
    const __m256i ascii =
        _mm256_cmpeq_epi16(_mm256_and_si256(units, constants.non_ascii_bits), zero);
    const __m256i below_800 = _mm256_cmpeq_epi16(high_bits, zero);
    const __m256i surrogates = _mm256_cmpeq_epi16(high_bits, constants.surrogate_bits);

    // The low two bytes of each lane: the last byte of a unit of two or three bytes (the ASCII
    // unit itself), then the byte before it: the lead byte of two, or the middle byte of three.
    const __m256i last_bytes =
        _mm256_or_si256(_mm256_and_si256(units, constants.last_six_bits),
                        _mm256_and_si256(_mm256_slli_epi16(units, 2), constants.middle_six_bits));
    // The high two bytes: the lead byte of three.
    const __m256i high_bytes =
        _mm256_or_si256(_mm256_srli_epi16(units, 12), constants.lead_of_three);
    const __m256i not_three_bytes = _mm256_or_si256(below_800, surrogates);
    if (_mm256_testz_si256(not_three_bytes, not_three_bytes) != 0) {
        put_three_byte_block(_mm256_or_si256(last_bytes, constants.three_marks), high_bytes, to);
        to += 3 * block_units;
        return {block_units, false, 0};
    }

    const auto zero_bytes =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(units, zero)));
    unsigned stop_bytes = zero_bytes;
    unsigned highs = 0;
    const __m256i marks = _mm256_blendv_epi8(constants.three_marks, constants.two_marks, below_800);
    __m256i low_bytes = _mm256_or_si256(last_bytes, marks);
    __m256i at_most_two = below_800;

    if (_mm256_testz_si256(surrogates, surrogates) == 0) {
        // A pair's four bytes go two to each surrogate, in the two-byte class: the lead byte and
        // the next to the high surrogate, the last two to the low surrogate.
        at_most_two = _mm256_or_si256(below_800, surrogates);
        const __m256i high_surrogates = _mm256_cmpeq_epi16(
            _mm256_and_si256(units, _mm256_set1_epi16(-0x400)), constants.surrogate_bits);
        const __m256i low_surrogates = _mm256_xor_si256(surrogates, high_surrogates);
        highs = static_cast<unsigned>(_mm256_movemask_epi8(high_surrogates));
        stop_bytes = block_stop_bytes(
            zero_bytes, highs, static_cast<unsigned>(_mm256_movemask_epi8(low_surrogates)),
            block_low_surrogate_after(next, end, block_units), low_surrogate_first);

        // Bits 10 to 20 of a pair's character are the high surrogate's ten bits plus 0x40.
        const __m256i pair_upper = _mm256_add_epi16(units, _mm256_set1_epi16(0x40));
        // Its high byte is 0xD8 to 0xDC, which the xor turns into 0xF0 to 0xF4.
        const __m256i lead_of_four = _mm256_xor_si256(
            _mm256_and_si256(pair_upper, _mm256_set1_epi16(-0x100)), _mm256_set1_epi16(0x2800));
        const __m256i second_of_four = _mm256_or_si256(
            _mm256_and_si256(_mm256_srli_epi16(pair_upper, 2), constants.last_six_bits),
            _mm256_set1_epi16(0x80));
        // The low surrogate's first byte is its middle byte with bits 4 and 5 from the high
        // surrogate.
        const __m256i unit_before =
            _mm256_alignr_epi8(units, _mm256_permute2x128_si256(previous_units, units, 0x21), 14);
        const __m256i third_of_four = _mm256_xor_si256(
            low_bytes,
            _mm256_andnot_si256(_mm256_slli_epi16(unit_before, 12), _mm256_set1_epi16(0x3000)));
        low_bytes = _mm256_blendv_epi8(
            _mm256_blendv_epi8(low_bytes, _mm256_or_si256(lead_of_four, second_of_four),
                               high_surrogates),
            third_of_four, low_surrogates);
    }
    low_bytes = _mm256_blendv_epi8(low_bytes, units, ascii);

    // Packed, each half holds its eight units' ASCII bits, then their at-most-two-byte bits.
    const __m256i classes = _mm256_packs_epi16(ascii, at_most_two);
    // Each group's four bits of each kind side by side, in the compress table's order.
    const __m256i group_order =
        _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15, 0, 1, 2, 3, 8, 9, 10,
                         11, 4, 5, 6, 7, 12, 13, 14, 15);
    const auto groups =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_shuffle_epi8(classes, group_order)));
    const unsigned written = put_block_utf8(low_bytes, high_bytes, groups, to);
    if (stop_bytes == 0) {
        to += written;
        return whole_block_end(highs, block_units);
    }
    const BlockEnd block = block_end(zero_bytes, stop_bytes, block_units);
    const auto class_bits = static_cast<unsigned>(_mm256_movemask_epi8(classes));
    const unsigned ascii_units = (class_bits & 0xFF) | (class_bits >> 8 & 0xFF00);
    const unsigned at_most_two_units = (class_bits >> 8 & 0xFF) | (class_bits >> 16 & 0xFF00);
    const unsigned prefix_bytes = block_prefix_bytes(ascii_units, at_most_two_units, block.units);
    // The label takes the zero unit's byte, and the bytes of the units after it, at most 45, move
    // up behind the label.
    if (block.label_follows && label.size() >= 16 && (stop_bytes >> (2 * block.units + 2)) == 0) {
        char* const label_at = to + prefix_bytes;
        const __m256i rest_head =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(label_at + 1));
        const __m128i rest_tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(label_at + 33));
        char* rest_at = label_at;
        put_label(label, rest_at);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rest_at), rest_head);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rest_at + 32), rest_tail);
        to = rest_at + (written - prefix_bytes - 1);
        return whole_block_end(highs, block_units);
    }
    to += prefix_bytes;
    return block;
}

// The bytes of an ASCII stretch, and its zero units.
struct AsciiStretch {
    __m256i bytes;
    unsigned zeros;
};

// The 32 units of a stretch, and their bytes as the pack gives them, each 128-bit half on its own:
// units 0-7 and 16-23 in the low half, 8-15 and 24-31 in the high half. The pack takes units as
// signed and saturates them: ASCII gives itself, other units bytes from 0x80 on, but those from
// 0x8000 on 0.
struct PackedStretch {
    __m256i first;
    __m256i second;
    __m256i packed;
};

DECODER_ALWAYS_INLINE PackedStretch packed_stretch(const unsigned char* next) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next + 32));
    return {first, second, _mm256_packus_epi16(first, second)};
}

// Whether `stretch` is ASCII without zero units: its bytes are then 1 to 0x7F, the positive ones.
DECODER_ALWAYS_INLINE bool is_plain_ascii(const PackedStretch& stretch) {
    return _mm256_testc_si256(_mm256_cmpgt_epi8(stretch.packed, _mm256_setzero_si256()),
                              _mm256_set1_epi8(-1)) != 0;
}

// `stretch` as an ASCII stretch; false when its units are not all ASCII.
DECODER_ALWAYS_INLINE bool ascii_stretch(const PackedStretch& stretch, AsciiStretch& ascii) {
    if (_mm256_testz_si256(_mm256_or_si256(stretch.first, stretch.second),
                           _mm256_set1_epi16(-0x80)) == 0) {  // 0xFF80
        return false;
    }
    ascii.bytes = _mm256_permute4x64_epi64(stretch.packed, 0xD8);
    ascii.zeros = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(ascii.bytes, _mm256_setzero_si256())));
    return true;
}

// Stores the bytes of `stretch` at `to`.
DECODER_ALWAYS_INLINE void store_stretch_bytes(const AsciiStretch& stretch, char* to) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), stretch.bytes);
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
    __m256i previous_units;
    const unsigned char* next;
    char* to;
    unsigned low_surrogate_first;
};

// Writes the whole block at `run.next` (before `end`) and moves past it, or up to its first stop
// and past that; false where the run ends.
DECODER_ALWAYS_INLINE bool put_next_block(RunPlace& run, const unsigned char* end,
                                          const BlockConstants& constants, std::string_view label) {
    const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run.next));
    const BlockEnd block = put_block(units, run.next, end, run.previous_units,
                                     run.low_surrogate_first, constants, label, run.to);
    run.next += 2 * block.units;
    run.previous_units = units;
    run.low_surrogate_first = block.low_surrogate_first;
    return block.units == block_units || pass_block_stop(block, run.next, end, label, run.to);
}

// Copies the rest of a run that is not ASCII, or has fewer units left than a stretch, block by
// block. Apart from the stretches' loops, so that the blocks' registers and constants cost those
// loops nothing.
DECODER_NEVER_INLINE const unsigned char* copy_run_by_blocks(const unsigned char* next,
                                                             const unsigned char* end,
                                                             std::string_view label, char*& out) {
    const BlockConstants constants = block_constants();
    RunPlace run{_mm256_setzero_si256(), next, out, 0};
    bool going = true;
    while (going && end - run.next >= 2 * block_units) {
        going = put_next_block(run, end, constants, label);
    }
    next = run.next;
    char* to = run.to;
    if (!going) {
        out = to;
        return next;
    }
    // Fewer than a block's units are left: the lanes after them load as zero units, which stop
    // the block where they start.
    while (true) {
        const auto tail_units = static_cast<unsigned>(end - next) / 2;
        if (tail_units == 0) break;
        const __m256i whole_words = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(tail_lane_masks.data() + 8 - tail_units / 2));
        __m256i units = _mm256_maskload_epi32(reinterpret_cast<const int*>(next), whole_words);
        if (tail_units % 2 != 0) {
            const auto last = static_cast<short>(utf16le_unit(next + 2 * tail_units - 2));
            const __m256i last_lane = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(unit_lane_masks.data() + 16 - (tail_units - 1)));
            units = _mm256_blendv_epi8(units, _mm256_set1_epi16(last), last_lane);
        }
        const BlockEnd block = put_block(units, next, end, units, 0, constants, label, to);
        next += 2 * block.units;
        if (block.units == tail_units || !pass_block_stop(block, next, end, label, to)) break;
    }
    out = to;
    return next;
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

const unsigned char* copy_plain_run_avx2(const unsigned char* next, const unsigned char* end,
                                         std::string_view label, char*& out) {
    const StretchLabel ascii_label = stretch_label(label);
    char* to = out;
    if (end - next >= 2 * stretch_units) {
        const unsigned char* const last_stretch = end - 2 * stretch_units;
        do {
            const PackedStretch stretch = packed_stretch(next);
            if (is_plain_ascii(stretch)) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                                    _mm256_permute4x64_epi64(stretch.packed, 0xD8));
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
