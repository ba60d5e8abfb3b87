#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "decoder/plain_run.h"
#include "decoder/x86_64.h"

// The steps that the block kernels (SSE4.1, AVX2, AVX-512) share, on the masks of a block of
// units: `unit_bits` bits a unit, unit i at bits unit_bits * i and up. Masks taken from vectors by
// movemask have two bits a unit (the default); AVX-512's mask registers have one.
//
// The SSE4.1 and AVX2 kernels build each unit's UTF-8 in two 16-bit lanes, then in a 32-bit lane
// of its own, bytes from the last one up (x = a bit of the unit, n = 10xxxxxx, a continuation
// byte):
//
//   unit            low_bytes lane: byte 0   byte 1     high_bytes lane: byte 0
//   ASCII           0xxxxxxx (the unit)      (unused)   (unused)
//   two bytes       n (last)                 110xxxxx   (unused)
//   three bytes     n (last)                 n (middle) 1110xxxx
//   high surrogate  n (second of four)       11110xxx   (unused)
//   low surrogate   n (last of four)         n (third)  (unused)
//
// Unpacked, each unit's 32-bit lane is [byte 0, byte 1, high byte 0, 0], which the compress
// table's shuffle for its group of four takes one to three bytes of, lead byte first, the units
// one after the other (utf8_compress_table.h). A pair's four bytes go two to each surrogate, both
// surrogates in the class of two bytes; the low surrogate's third byte takes two bits of the unit
// before it, so a pair cut by the edge of two blocks is written by both, each its surrogate.

// Where a block stopped: how many of its units it wrote (all of them when nothing stopped it);
// whether the unit it stopped at is a zero unit with plain text after it inside the block, which
// the caller writes as the label; and, for a whole block that ends in a high surrogate, the bits of
// lane 0 (all set), for the next block, which starts with its low surrogate (else 0).
struct BlockEnd {
    unsigned units;
    bool label_follows;
    unsigned low_surrogate_first;
};

// The bits of the last lane of the block of `block_units` units at `next` when a whole block
// follows it before `end` and starts with a low surrogate, else 0. A high surrogate in that lane
// then pairs with it: the block writes the high surrogate's two bytes, and the next block, which
// the kernel takes at once, the low surrogate's. Nearer the end, the pair is left to the step after
// the block.
template <unsigned unit_bits = 2>
DECODER_ALWAYS_INLINE unsigned block_low_surrogate_after(const unsigned char* next,
                                                         const unsigned char* end,
                                                         unsigned block_units) {
    const std::ptrdiff_t block_bytes = 2 * block_units;
    if (end - next < 2 * block_bytes) return 0;
    constexpr unsigned lane_bits = (1u << unit_bits) - 1;
    return is_low_surrogate(utf16le_unit(next + block_bytes))
               ? lane_bits << (unit_bits * (block_units - 1))
               : 0;
}

// The units that stop a block of `block_units` units: zero units, and surrogates whose other
// surrogate does not stand beside them, from the masks of zero units, high surrogates and low
// surrogates. `low_surrogate_after` (block_low_surrogate_after()) and `low_surrogate_first`
// (BlockEnd::low_surrogate_first of the block before) pair the surrogates at the block's edges.
template <unsigned unit_bits = 2>
DECODER_ALWAYS_INLINE unsigned block_stop_bytes(unsigned zero_bytes, unsigned highs, unsigned lows,
                                                unsigned low_surrogate_after,
                                                unsigned low_surrogate_first) {
    return zero_bytes | (highs & ~((lows >> unit_bits) | low_surrogate_after)) |
           (lows & ~((highs << unit_bits) | low_surrogate_first));
}

// The end of a block of `block_units` units that nothing stopped, from its mask of high surrogates.
template <unsigned unit_bits = 2>
DECODER_ALWAYS_INLINE BlockEnd whole_block_end(unsigned highs, unsigned block_units) {
    return {block_units, false, highs >> (unit_bits * (block_units - 1))};
}

// The end of a block of `block_units` units whose first stop is the lowest bit of `stop_bytes`.
template <unsigned unit_bits = 2>
DECODER_ALWAYS_INLINE BlockEnd block_end(unsigned zero_bytes, unsigned stop_bytes,
                                         unsigned block_units) {
    const auto stop_byte = static_cast<unsigned>(std::countr_zero(stop_bytes));
    const unsigned units = stop_byte / unit_bits;
    // A zero unit with plain text after it only ends a message; after the last lane, what follows
    // is in the next block, and left to pass_block_stop().
    const bool label_follows = (zero_bytes >> stop_byte & 1) != 0 && units + 1 < block_units &&
                               (stop_bytes >> (stop_byte + unit_bits) & 1) == 0;
    return {units, label_follows, 0};
}

// The UTF-8 bytes of the first `units` units of a block, from its masks of ASCII units and of
// units of at most two bytes (a bit per unit; bits from `units` on are not read).
DECODER_ALWAYS_INLINE unsigned block_prefix_bytes(unsigned ascii, unsigned at_most_two,
                                                  unsigned units) {
    const unsigned prefix = (1u << units) - 1;
    return units + static_cast<unsigned>(std::popcount(~ascii & prefix)) +
           static_cast<unsigned>(std::popcount(~at_most_two & prefix));
}

// After a block that stopped at `next`: the label of its zero unit, or one step of the run;
// false, moving nothing, where the run ends.
DECODER_ALWAYS_INLINE bool pass_block_stop(BlockEnd block, const unsigned char*& next,
                                           const unsigned char* end, std::string_view label,
                                           char*& to) {
    if (block.label_follows) {
        put_label(label, to);
        next += 2;
        return true;
    }
    return put_run_step(next, end, label, to);
}

// ASCII text goes by stretches of 32 units while the run has been ASCII, zero units included.
constexpr unsigned stretch_units = 32;

// The bit of a stretch's last lane in its mask of zero units.
constexpr unsigned stretch_last_lane = 1u << (stretch_units - 1);

// The label as an ASCII stretch with one zero unit writes it: its first and last sixteen bytes,
// which overlap, for a label of 16 to 32 bytes; a label of another size (`size` 0) is written by
// put_stretch_zero_units(). `lone_zero_lanes` are the lanes below the last, where a lone zero
// unit is written so, or none for such a label.
struct StretchLabel {
    __m128i head;
    __m128i tail;
    unsigned size;
    unsigned lone_zero_lanes;
};

DECODER_ALWAYS_INLINE StretchLabel stretch_label(std::string_view label) {
    if (label.size() < 16 || label.size() > 32) {
        return {_mm_setzero_si128(), _mm_setzero_si128(), 0, 0};
    }
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(label.data())),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(label.data() + label.size() - 16)),
            static_cast<unsigned>(label.size()), stretch_last_lane - 1};
}

// Whether plain text follows the stretch at `next` before `end`: then a zero unit in its last lane
// is written as the label. Below the last lane an ASCII unit follows a zero unit.
DECODER_ALWAYS_INLINE bool plain_unit_after_stretch(const unsigned char* next,
                                                    const unsigned char* end) {
    return end - next >= 2 * stretch_units + 2 &&
           is_plain_unit(utf16le_unit(next + 2 * stretch_units));
}

// Whether the ASCII stretch at `next` (before `end`), whose zero units are `zeros` (not none),
// holds one that lone_zero_unit_stores() writes as the label: one alone, below the last lane (one
// test) or with plain text after the stretch.
DECODER_ALWAYS_INLINE bool is_lone_zero_unit(unsigned zeros, const unsigned char* next,
                                             const unsigned char* end, const StretchLabel& label) {
    if ((zeros & ((zeros - 1) | ~label.lone_zero_lanes)) == 0) return true;
    return zeros == stretch_last_lane && label.size != 0 && plain_unit_after_stretch(next, end);
}

// Where an ASCII stretch with one zero unit writes, in bytes from where its UTF-8 goes. Its bytes
// are stored twice, at `first_copy` and `second_copy`, then the label at `label_at`: so the bytes
// after the zero unit stand right behind the label, whose store goes last, and of the two copies,
// the one that must keep the bytes that the other overwrites goes second: the copy at 0 for a
// zero unit below the label's size, the copy at label_size - 1 from there on (then zero_at +
// label_size reaches past the copy at 0). `written` bytes count.
struct StretchStores {
    std::size_t first_copy;
    std::size_t second_copy;
    std::size_t label_at;
    std::size_t written;
};

DECODER_ALWAYS_INLINE StretchStores lone_zero_unit_stores(unsigned zeros,
                                                          const StretchLabel& label) {
    const std::size_t zero_at = static_cast<unsigned>(std::countr_zero(zeros));
    // A mask from the sign of a difference, not a comparison, which the compilers turn into a
    // branch on where the zero unit stands.
    const std::size_t shift = label.size - 1;
    const std::size_t first_copy = shift & (0 - ((shift - zero_at) >> 63));
    return {first_copy, shift - first_copy, zero_at, stretch_units + shift};
}

// Writes the label as a stretch with one zero unit stores it, at `to`.
DECODER_ALWAYS_INLINE void put_stretch_label(const StretchLabel& label, char* to) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), label.head);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + label.size - 16), label.tail);
}

// Where a stretch that put_stretch_zero_units() wrote ends: how many of its units it wrote, and
// where its UTF-8 ends.
struct StretchEnd {
    unsigned units;
    char* to;
};

// Writes the ASCII stretch at `next` (before `end`) whose bytes are `bytes` at `to`, with `label`
// for each of its zero units `zeros`: all of its units, or all but the last where a zero unit
// there has no plain text after it, which ends the run. A zero unit below the last lane has an
// ASCII unit after it: plain text, or the zero unit of an empty message, which shows the label
// too. `bytes` holds the stretch's bytes and 32 more that may be read. For the stretches that
// is_lone_zero_unit() does not take, which are few: each piece after a zero unit is copied from
// `bytes`, a load that waits for the stores that put the bytes there.
inline StretchEnd put_stretch_zero_units(const char* bytes, unsigned zeros,
                                         const unsigned char* next, const unsigned char* end,
                                         std::string_view label, char* to) {
    unsigned units = stretch_units;
    if ((zeros & stretch_last_lane) != 0 && !plain_unit_after_stretch(next, end)) {
        zeros &= ~stretch_last_lane;
        units = stretch_units - 1;
    }
    std::memcpy(to, bytes, stretch_units);
    // The stretch's byte i goes to to + shift + i, up to the next zero unit.
    std::ptrdiff_t shift = 0;
    for (; zeros != 0; zeros &= zeros - 1) {
        const auto zero_at = static_cast<std::ptrdiff_t>(std::countr_zero(zeros));
        char* after_label = to + shift + zero_at;
        put_label(label, after_label);
        std::memcpy(after_label, bytes + zero_at + 1, stretch_units);
        shift = after_label - to - (zero_at + 1);
    }
    return {units, to + shift + units};
}

// Writes the ASCII stretch at `next` (before `end`), whose zero units are `zeros` (not none), at
// `to` and moves `to` past it when they are a lone one (is_lone_zero_unit()); false, writing
// nothing, otherwise. `store_bytes(place)` stores the stretch's 32 bytes at `place`, in the
// kernel's vectors.
template <typename StoreBytes>
DECODER_ALWAYS_INLINE bool put_lone_zero_stretch(unsigned zeros, const unsigned char* next,
                                                 const unsigned char* end,
                                                 const StretchLabel& ascii_label, char*& to,
                                                 StoreBytes store_bytes) {
    if (!is_lone_zero_unit(zeros, next, end, ascii_label)) return false;
    const StretchStores stores = lone_zero_unit_stores(zeros, ascii_label);
    store_bytes(to + stores.first_copy);
    store_bytes(to + stores.second_copy);
    put_stretch_label(ascii_label, to + stores.label_at);
    to += stores.written;
    return true;
}

// Writes the ASCII stretch at `next` (before `end`), whose zero units are `zeros`, at `to` and
// moves `to` past it, each zero unit as `label` (put_stretch_zero_units()); returns how many of
// its units it wrote: stretch_units or, where the run ends at a zero unit in the last lane, one
// fewer. `store_bytes` as for put_lone_zero_stretch().
template <typename StoreBytes>
DECODER_ALWAYS_INLINE unsigned put_ascii_stretch_bytes(unsigned zeros, const unsigned char* next,
                                                       const unsigned char* end,
                                                       const StretchLabel& ascii_label,
                                                       std::string_view label, char*& to,
                                                       StoreBytes store_bytes) {
    // Most stretches hold no zero unit: a branch costs them less than the stores of a label.
    if (zeros == 0) {
        store_bytes(to);
        to += stretch_units;
        return stretch_units;
    }
    if (put_lone_zero_stretch(zeros, next, end, ascii_label, to, store_bytes)) {
        return stretch_units;
    }
    alignas(32) char staged[2 * stretch_units];
    store_bytes(staged);
    store_bytes(staged + stretch_units);
    const StretchEnd written = put_stretch_zero_units(staged, zeros, next, end, label, to);
    to = written.to;
    return written.units;
}

// Copies the rest of a run from an ASCII stretch whose zero units are not a lone one: by
// stretches while it is ASCII, `put_stretch(next, to)` writing each as the kernels'
// put_ascii_stretch() does, then by `copy_by_blocks(next, out)`.
template <typename PutStretch, typename CopyByBlocks>
DECODER_ALWAYS_INLINE const unsigned char* copy_by_stretches(const unsigned char* next,
                                                             const unsigned char* end, char*& out,
                                                             PutStretch put_stretch,
                                                             CopyByBlocks copy_by_blocks) {
    char* to = out;
    while (end - next >= 2 * stretch_units) {
        const unsigned units = put_stretch(next, to);
        next += 2 * units;
        if (units != stretch_units) {
            if (units == 0) break;
            out = to;
            return next;
        }
    }
    out = to;
    return next == end ? next : copy_by_blocks(next, out);
}
