#include "decoder/x86_64.h"

#if defined(DECODER_X86_64)

#if defined(DECODER_ON_SIMDE)
// The test-only build of this kernel for any x86-64 CPU (tests/simde/).
#include "avx512_on_simde.h"
#else
// GCC 12's AVX-512 intrinsics give their unused source operand an undefined value by initialising
// it with itself, which its own check of uninitialised values then reports wherever they inline.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#include <array>
#include <bit>
#include <cstdint>

#include "decoder/block_steps.h"
#include "decoder/plain_run.h"

DECODER_TARGET_BEGIN("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,popcnt")

// A block is 32 units, taken in the 16-bit lanes of a 512-bit vector for their classes (in mask
// registers, a bit a unit), then in two halves of sixteen, each unit in a 32-bit lane of a 512-bit
// vector, which holds the unit's UTF-8 bytes in their order, lead byte first, and zeros after them:
//
//   unit            byte 0     byte 1      byte 2      (x = a bit of the unit, n = 10xxxxxx)
//   ASCII           0xxxxxxx
//   two bytes       110xxxxx   n
//   three bytes     1110xxxx   n           n
//   high surrogate  11110xxx   n (second of four)
//   low surrogate   n (third)  n (last of four)
//
// No byte of UTF-8 is zero but that of a zero unit, which stops the block, so the bytes to keep
// are the lanes' non-zero bytes, and VBMI2's byte compress puts them one after the other. As in
// block_steps.h, the low surrogate's third byte takes two bits of the unit before it, so a pair cut
// by the edge of two blocks is written by both, each its surrogate.

namespace {

constexpr unsigned block_units = 32;

// For sixteen 32-bit lanes of three bytes each: their bytes one after the other (a byte shuffle).
constexpr std::array<std::uint8_t, 64> make_three_byte_order() {
    std::array<std::uint8_t, 64> order{};
    for (unsigned byte = 0; byte < 48; ++byte) {
        order[byte] = static_cast<std::uint8_t>(byte / 3 * 4 + byte % 3);
    }
    return order;
}
alignas(64) constexpr std::array<std::uint8_t, 64> three_byte_order = make_three_byte_order();

// The lowest `count` of 64 bits, all of them from 64 on.
constexpr std::uint64_t low_bits(unsigned count) {
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// Selects A & B | C, bit by bit, from the three operands of a ternary logic instruction.
constexpr int a_and_b_or_c = 0xEA;
// Selects (A | B) ^ C.
constexpr int a_or_b_xor_c = 0x56;

// The masks and marks that every block takes, made once for a run: left as constants, GCC builds
// each one again in every block from an integer register.
struct BlockConstants {
    __m512i ascii_end;            // 0x0080 in each 16-bit lane
    __m512i two_bytes_end;        // 0x0800
    __m512i surrogate_bits;       // 0xD800
    __m512i surrogate_kind_bits;  // 0xFC00: a surrogate's kind and its marks
    __m512i last_group;           // 0x3F0000 in each 32-bit lane: the last six bits of three bytes
    __m512i middle_group;         // 0x003F00
    __m512i three_marks;          // 0x8080E0: a lead byte of three, then two continuation bytes
    __m512i two_marks;            // 0x0080C0: a lead byte of two, then a continuation byte
    __m512i pair_offset;          // 0x000040
    __m512i four_lead_marks;  // 0x008028: turns a high surrogate's 0xD8 to 0xDC into 0xF0 to 0xF4
    __m512i low_surrogate_marks;      // 0x008080: two continuation bytes
    __m512i high_surrogate_low_bits;  // 0x000030
    __m512i three_byte_order;  // the first three bytes of each 32-bit lane, one after the other
};

// `vector`, hidden from GCC, which then keeps it (in a register or on the stack) instead of making
// it again. (On SIMDe a vector is no register, and how it is made does not matter.)
DECODER_ALWAYS_INLINE __m512i made_once(__m512i vector) {
#if defined(__GNUC__) && !defined(DECODER_ON_SIMDE)
    __asm__("" : "+v"(vector));
#endif
    return vector;
}

DECODER_ALWAYS_INLINE BlockConstants block_constants() {
    BlockConstants constants;
    constants.ascii_end = made_once(_mm512_set1_epi16(0x80));
    constants.two_bytes_end = made_once(_mm512_set1_epi16(0x800));
    constants.surrogate_bits = made_once(_mm512_set1_epi16(-0x2800));
    constants.surrogate_kind_bits = made_once(_mm512_set1_epi16(-0x400));
    constants.last_group = made_once(_mm512_set1_epi32(0x3F0000));
    constants.middle_group = made_once(_mm512_set1_epi32(0x3F00));
    constants.three_marks = made_once(_mm512_set1_epi32(0x8080E0));
    constants.two_marks = made_once(_mm512_set1_epi32(0x80C0));
    constants.pair_offset = made_once(_mm512_set1_epi32(0x40));
    constants.four_lead_marks = made_once(_mm512_set1_epi32(0x8028));
    constants.low_surrogate_marks = made_once(_mm512_set1_epi32(0x8080));
    constants.high_surrogate_low_bits = made_once(_mm512_set1_epi32(0x30));
    constants.three_byte_order = made_once(_mm512_load_si512(three_byte_order.data()));
    return constants;
}

// The classes of a block's units, a bit a unit.
struct UnitClasses {
    __mmask32 zero_units;
    __mmask32 ascii;
    __mmask32 below_800;
    __mmask32 surrogates;
    __mmask32 high_surrogates;
    __mmask32 low_surrogates;
};

DECODER_ALWAYS_INLINE UnitClasses unit_classes(__m512i units, const BlockConstants& constants) {
    UnitClasses classes;
    classes.zero_units = _mm512_testn_epi16_mask(units, units);
    classes.ascii = _mm512_cmplt_epu16_mask(units, constants.ascii_end);
    classes.below_800 = _mm512_cmplt_epu16_mask(units, constants.two_bytes_end);
    classes.surrogates = _mm512_cmplt_epu16_mask(_mm512_sub_epi16(units, constants.surrogate_bits),
                                                 constants.two_bytes_end);
    classes.high_surrogates = _mm512_cmpeq_epi16_mask(
        _mm512_and_si512(units, constants.surrogate_kind_bits), constants.surrogate_bits);
    classes.low_surrogates = classes.surrogates & ~classes.high_surrogates;
    return classes;
}

// The UTF-8 bytes of sixteen units in 32-bit lanes (`lanes`, the units zero-extended), after the
// lanes of the sixteen units before them (`lanes_before`). `half` picks the sixteen units'
// classes: 0 for the block's first sixteen, 1 for its last.
DECODER_ALWAYS_INLINE __m512i utf8_lanes(__m512i lanes, __m512i lanes_before,
                                         const UnitClasses& classes, unsigned half,
                                         const BlockConstants& constants) {
    const auto of_half = [half](__mmask32 mask) {
        return static_cast<__mmask16>(mask >> (16 * half));
    };
    // The unit's last three groups of bits, of four, six and six: the three bytes of a unit of
    // three, less their marks.
    const __m512i fields = _mm512_ternarylogic_epi32(
        _mm512_slli_epi32(lanes, 16), constants.last_group,
        _mm512_ternarylogic_epi32(_mm512_slli_epi32(lanes, 2), constants.middle_group,
                                  _mm512_srli_epi32(lanes, 12), a_and_b_or_c),
        a_and_b_or_c);
    // Below U+0800 the first group is empty: the other two, one byte down, make a unit of two.
    const __m512i last_two_fields = _mm512_srli_epi32(fields, 8);
    __m512i bytes = _mm512_or_si512(fields, constants.three_marks);
    bytes = _mm512_mask_or_epi32(bytes, of_half(classes.below_800), last_two_fields,
                                 constants.two_marks);
    bytes = _mm512_mask_mov_epi32(bytes, of_half(classes.ascii), lanes);
    if (of_half(classes.surrogates) == 0) return bytes;

    // Bits 10 to 20 of a pair's character are the high surrogate's ten bits plus 0x40, and the
    // high surrogate plus 0x40 has them under 0xD8 to 0xDC, which the xor turns into 0xF0 to 0xF4.
    const __m512i pair_upper = _mm512_add_epi32(lanes, constants.pair_offset);
    const __m512i high_surrogate_bytes = _mm512_xor_si512(
        _mm512_ternarylogic_epi32(_mm512_slli_epi32(pair_upper, 6), constants.middle_group,
                                  _mm512_srli_epi32(pair_upper, 8), a_and_b_or_c),
        constants.four_lead_marks);
    // The low surrogate's middle group, 11xxxx, takes the high surrogate's last two bits for
    // its 11.
    const __m512i unit_before = _mm512_alignr_epi32(lanes, lanes_before, 15);
    const __m512i low_surrogate_bytes = _mm512_ternarylogic_epi32(
        last_two_fields, constants.low_surrogate_marks,
        _mm512_andnot_si512(_mm512_slli_epi32(unit_before, 4), constants.high_surrogate_low_bits),
        a_or_b_xor_c);
    bytes = _mm512_mask_mov_epi32(bytes, of_half(classes.high_surrogates), high_surrogate_bytes);
    return _mm512_mask_mov_epi32(bytes, of_half(classes.low_surrogates), low_surrogate_bytes);
}

// Writes the UTF-8 of the 32 units `units`, loaded from `next` (before `end`), up to the first
// that is not plain text at `to`, and moves `to` past it. `previous_lanes` are the last sixteen
// units of the block before in 32-bit lanes, whose last unit a low surrogate in lane 0 pairs with
// when `low_surrogate_first` says so (block_stop_bytes()). A zero unit that is the block's only
// stop, with plain text after it, does not stop it but is written as `label` (when that is 16 bytes
// or more). A whole block stores 64 bytes from `to` and 64 from the end of its first sixteen units'
// bytes; the last block of a run (`whole_block` false, its lanes from the input's end on zero
// units) stores only what it writes.
template <bool whole_block>
DECODER_ALWAYS_INLINE BlockEnd put_block(__m512i units, __m512i& previous_lanes,
                                         const unsigned char* next, const unsigned char* end,
                                         unsigned low_surrogate_first,
                                         const BlockConstants& constants, std::string_view label,
                                         char*& to) {
    const UnitClasses classes = unit_classes(units, constants);
    const __m512i first_lanes = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(units));
    const __m512i last_lanes = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(units, 1));
    const __m512i first_bytes = utf8_lanes(first_lanes, previous_lanes, classes, 0, constants);
    const __m512i last_bytes = utf8_lanes(last_lanes, first_lanes, classes, 1, constants);
    previous_lanes = last_lanes;
    // Blocks of three-byte units alone come in long runs (Chinese, Japanese) or hardly at all: a
    // fixed byte shuffle keeps their bytes.
    if (whole_block && (classes.below_800 | classes.surrogates) == 0) {
        _mm512_storeu_si512(to, _mm512_permutexvar_epi8(constants.three_byte_order, first_bytes));
        _mm512_storeu_si512(to + 48,
                            _mm512_permutexvar_epi8(constants.three_byte_order, last_bytes));
        to += 3 * block_units;
        return {block_units, false, 0};
    }

    const auto first_kept =
        static_cast<std::uint64_t>(_mm512_test_epi8_mask(first_bytes, first_bytes));
    const auto last_kept =
        static_cast<std::uint64_t>(_mm512_test_epi8_mask(last_bytes, last_bytes));
    const __m512i first_utf8 = _mm512_maskz_compress_epi8(first_kept, first_bytes);
    const __m512i last_utf8 = _mm512_maskz_compress_epi8(last_kept, last_bytes);
    const auto first_written = static_cast<unsigned>(std::popcount(first_kept));
    const auto written = first_written + static_cast<unsigned>(std::popcount(last_kept));
    if constexpr (whole_block) {
        _mm512_storeu_si512(to, first_utf8);
        _mm512_storeu_si512(to + first_written, last_utf8);
    }
    // A whole block with neither a zero unit nor a surrogate is the common case.
    if (whole_block && (classes.zero_units | classes.surrogates) == 0) {
        to += written;
        return {block_units, false, 0};
    }

    const unsigned stop_bytes = block_stop_bytes<1>(
        classes.zero_units, classes.high_surrogates, classes.low_surrogates,
        block_low_surrogate_after<1>(next, end, block_units), low_surrogate_first);
    if (whole_block && stop_bytes == 0) {
        to += written;
        return whole_block_end<1>(classes.high_surrogates, block_units);
    }
    const BlockEnd block = block_end<1>(classes.zero_units, stop_bytes, block_units);
    // The bytes of the units before the stop, in each half.
    const std::uint64_t first_prefix = low_bits(4 * block.units);
    const std::uint64_t last_prefix = block.units > 16 ? low_bits(4 * (block.units - 16)) : 0;
    const auto first_prefix_bytes = static_cast<unsigned>(std::popcount(first_kept & first_prefix));
    const auto prefix_bytes =
        first_prefix_bytes + static_cast<unsigned>(std::popcount(last_kept & last_prefix));
    if constexpr (!whole_block) {
        _mm512_mask_storeu_epi8(to, low_bits(first_prefix_bytes), first_utf8);
        _mm512_mask_storeu_epi8(to + first_prefix_bytes,
                                low_bits(prefix_bytes - first_prefix_bytes), last_utf8);
    }
    // The zero unit keeps no byte: the label goes between the bytes before it and after it.
    if (whole_block && block.label_follows && label.size() >= 16 &&
        (stop_bytes >> (block.units + 1)) == 0) {
        const std::uint64_t first_rest = first_kept & ~first_prefix;
        const std::uint64_t last_rest = last_kept & ~last_prefix;
        char* rest_at = to + prefix_bytes;
        put_label(label, rest_at);
        _mm512_storeu_si512(rest_at, _mm512_maskz_compress_epi8(first_rest, first_bytes));
        _mm512_storeu_si512(rest_at + std::popcount(first_rest),
                            _mm512_maskz_compress_epi8(last_rest, last_bytes));
        to = rest_at + (written - prefix_bytes);
        return whole_block_end<1>(classes.high_surrogates, block_units);
    }
    to += prefix_bytes;
    return block;
}

}  // namespace

const unsigned char* copy_plain_run_avx512(const unsigned char* next, const unsigned char* end,
                                           std::string_view label, char*& out) {
    const BlockConstants constants = block_constants();
    char* to = out;
    __m512i previous_lanes = _mm512_setzero_si512();
    unsigned low_surrogate_first = 0;
    while (end - next >= 2 * block_units) {
        const __m512i units = _mm512_loadu_si512(next);
        const BlockEnd block = put_block<true>(units, previous_lanes, next, end,
                                               low_surrogate_first, constants, label, to);
        next += 2 * block.units;
        low_surrogate_first = block.low_surrogate_first;
        if (block.units == block_units) continue;
        if (!pass_block_stop(block, next, end, label, to)) {
            out = to;
            return next;
        }
    }
    // Fewer than a block's units are left: the lanes after them load as zero units, which stop
    // the block where they start.
    while (true) {
        const auto tail_units = static_cast<unsigned>(end - next) / 2;
        if (tail_units == 0) break;
        const __m512i units =
            _mm512_maskz_loadu_epi16(static_cast<__mmask32>((1u << tail_units) - 1), next);
        previous_lanes = _mm512_setzero_si512();
        const BlockEnd block =
            put_block<false>(units, previous_lanes, next, end, 0, constants, label, to);
        next += 2 * block.units;
        if (block.units == tail_units || !pass_block_stop(block, next, end, label, to)) break;
    }
    out = to;
    return next;
}

DECODER_TARGET_END

#endif
