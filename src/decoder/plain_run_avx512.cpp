#include "decoder/x86_64.h"

#if defined(DECODER_X86_64)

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

#include <bit>
#include <cstdint>

#include "decoder/block_steps.h"
#include "decoder/plain_run.h"

#define AVX512_TARGET DECODER_TARGET("avx2,avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt")
#define AVX512_INLINE DECODER_TARGET_INLINE("avx2,avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt")

// A block is sixteen units, taken in the 16-bit lanes of a 256-bit vector for their classes (in
// mask registers, a bit a unit) and then each in a 32-bit lane of a 512-bit vector, which holds
// the unit's UTF-8 bytes in their order, lead byte first, and zeros after them:
//
//   unit          byte 0     byte 1      byte 2      (x = a bit of the unit, n = 10xxxxxx)
//   ASCII         0xxxxxxx
//   two bytes     110xxxxx   n
//   three bytes   1110xxxx   n           n
//   high half     11110xxx   n (second of four)
//   low half      n (third)  n (last of four)
//
// No byte of UTF-8 is zero but that of a zero unit, which stops the block, so the bytes to keep
// are the lanes' non-zero bytes, and VBMI2's byte compress puts them one after the other. As in
// block_steps.h, the low half's third byte takes two bits of the unit before it, so a pair cut by
// the edge of two blocks is written by both, each its half.

namespace {

constexpr unsigned block_units = 16;

// The masks of block_steps.h, two bits a unit, from a mask register's bit a unit.
AVX512_INLINE unsigned two_bits_a_unit(__mmask16 units) {
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_movm_epi16(units)));
}

// `value` in every 32-bit lane.
AVX512_INLINE __m512i lanes_of(int value) { return _mm512_set1_epi32(value); }

// Selects A & B | C, bit by bit, from the three operands of a ternary logic instruction.
constexpr int a_and_b_or_c = 0xEA;
// Selects (A | B) ^ C.
constexpr int a_or_b_xor_c = 0x56;

// Writes the UTF-8 of the sixteen units `units`, loaded from `next` (before `end`), up to the
// first that is not plain text at `to`, and moves `to` past it. `previous_lanes` are the block
// before in 32-bit lanes, whose last unit a low half in lane 0 pairs with when `low_half_first`
// says so (block_stop_bytes()). A zero unit that is the block's only stop, with plain text after
// it, does not stop it but is written as `label` (when that is 16 bytes or more). A whole block
// stores 64 bytes from `to`; the last block of a run (`whole_block` false, its lanes from the
// input's end on zero units) stores only what it writes.
template <bool whole_block>
AVX512_INLINE BlockEnd put_block(__m256i units, __m512i lanes, const unsigned char* next,
                                 const unsigned char* end, __m512i previous_lanes,
                                 unsigned low_half_first, std::string_view label, char*& to) {
    const __mmask16 zero_units = _mm256_testn_epi16_mask(units, units);
    const __mmask16 ascii = _mm256_cmplt_epu16_mask(units, _mm256_set1_epi16(0x80));
    const __mmask16 below_800 = _mm256_cmplt_epu16_mask(units, _mm256_set1_epi16(0x800));
    const __mmask16 surrogates = _mm256_cmplt_epu16_mask(
        _mm256_sub_epi16(units, _mm256_set1_epi16(-0x2800)), _mm256_set1_epi16(0x800));

    // The unit's last three groups of bits, of four, six and six: the three bytes of a unit of
    // three, less their marks.
    const __m512i fields = _mm512_ternarylogic_epi32(
        _mm512_slli_epi32(lanes, 16), lanes_of(0x3F0000),
        _mm512_ternarylogic_epi32(_mm512_slli_epi32(lanes, 2), lanes_of(0x3F00),
                                  _mm512_srli_epi32(lanes, 12), a_and_b_or_c),
        a_and_b_or_c);
    // Below U+0800 the first group is empty: the other two, one byte down, make a unit of two.
    const __m512i last_two_fields = _mm512_srli_epi32(fields, 8);
    __m512i bytes = _mm512_or_si512(fields, lanes_of(0x8080E0));
    bytes = _mm512_mask_or_epi32(bytes, below_800, last_two_fields, lanes_of(0x80C0));
    bytes = _mm512_mask_mov_epi32(bytes, ascii, lanes);

    __mmask16 high_halves = 0;
    __mmask16 low_halves = 0;
    if (surrogates != 0) {
        high_halves = _mm256_cmpeq_epi16_mask(_mm256_and_si256(units, _mm256_set1_epi16(-0x400)),
                                              _mm256_set1_epi16(-0x2800));
        low_halves = static_cast<__mmask16>(surrogates & ~high_halves);
        // Bits 10 to 20 of a pair's character are the high half's ten bits plus 0x40, and the
        // high half plus 0x40 has them under 0xD8 to 0xDC, which the xor turns into 0xF0 to 0xF4.
        const __m512i pair_upper = _mm512_add_epi32(lanes, lanes_of(0x40));
        const __m512i high_half_bytes = _mm512_xor_si512(
            _mm512_ternarylogic_epi32(_mm512_slli_epi32(pair_upper, 6), lanes_of(0x3F00),
                                      _mm512_srli_epi32(pair_upper, 8), a_and_b_or_c),
            lanes_of(0x8028));
        // The low half's middle group, 11xxxx, takes the high half's last two bits for its 11.
        const __m512i unit_before = _mm512_alignr_epi32(lanes, previous_lanes, 15);
        const __m512i low_half_bytes = _mm512_ternarylogic_epi32(
            last_two_fields, lanes_of(0x8080),
            _mm512_andnot_si512(_mm512_slli_epi32(unit_before, 4), lanes_of(0x30)), a_or_b_xor_c);
        bytes = _mm512_mask_mov_epi32(bytes, high_halves, high_half_bytes);
        bytes = _mm512_mask_mov_epi32(bytes, low_halves, low_half_bytes);
    }

    const __mmask64 kept = _mm512_test_epi8_mask(bytes, bytes);
    const __m512i utf8 = _mm512_maskz_compress_epi8(kept, bytes);
    const auto kept_bytes = static_cast<std::uint64_t>(kept);
    const auto written = static_cast<unsigned>(std::popcount(kept_bytes));
    if constexpr (whole_block) _mm512_storeu_si512(to, utf8);
    // A whole block with neither a zero unit nor a surrogate is the common case.
    if (whole_block && (zero_units | surrogates) == 0) {
        to += written;
        return {block_units, false, 0};
    }

    const unsigned zero_bytes = two_bits_a_unit(zero_units);
    const unsigned highs = two_bits_a_unit(high_halves);
    const unsigned stop_bytes =
        block_stop_bytes(zero_bytes, highs, two_bits_a_unit(low_halves),
                         block_low_half_after(next, end, block_units), low_half_first);
    if (whole_block && stop_bytes == 0) {
        to += written;
        return whole_block_end(highs, block_units);
    }
    const BlockEnd block = block_end(zero_bytes, stop_bytes, block_units);
    const std::uint64_t prefix = (std::uint64_t{1} << (4 * block.units)) - 1;
    const auto prefix_bytes = static_cast<unsigned>(std::popcount(kept_bytes & prefix));
    if constexpr (!whole_block) {
        _mm512_mask_storeu_epi8(to, (std::uint64_t{1} << prefix_bytes) - 1, utf8);
    }
    // The zero unit keeps no byte: the label goes between the bytes before it and after it.
    if (whole_block && block.label_follows && label.size() >= 16 &&
        (stop_bytes >> (2 * block.units + 2)) == 0) {
        char* rest_at = to + prefix_bytes;
        put_label(label, rest_at);
        _mm512_storeu_si512(rest_at, _mm512_maskz_compress_epi8(kept_bytes & ~prefix, bytes));
        to = rest_at + (written - prefix_bytes);
        return whole_block_end(highs, block_units);
    }
    to += prefix_bytes;
    return block;
}

}  // namespace

AVX512_TARGET const unsigned char* copy_plain_run_avx512(const unsigned char* next,
                                                         const unsigned char* end,
                                                         std::string_view label, char*& out) {
    char* to = out;
    __m512i previous_lanes = _mm512_setzero_si512();
    unsigned low_half_first = 0;
    while (end - next >= 2 * block_units) {
        const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next));
        const __m512i lanes = _mm512_cvtepu16_epi32(units);
        const BlockEnd block =
            put_block<true>(units, lanes, next, end, previous_lanes, low_half_first, label, to);
        next += 2 * block.units;
        previous_lanes = lanes;
        low_half_first = block.low_half_first;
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
        const __m256i units = _mm256_maskz_loadu_epi16(
            static_cast<__mmask16>((1u << tail_units) - 1), reinterpret_cast<const void*>(next));
        const __m512i lanes = _mm512_cvtepu16_epi32(units);
        const BlockEnd block = put_block<false>(units, lanes, next, end, lanes, 0, label, to);
        next += 2 * block.units;
        if (block.units == tail_units || !pass_block_stop(block, next, end, label, to)) break;
    }
    out = to;
    return next;
}

#endif
