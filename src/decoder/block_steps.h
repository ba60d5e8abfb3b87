#pragma once

#include <bit>
#include <string_view>

#include "decoder/plain_run.h"
#include "decoder/x86_64.h"

// The steps that the block kernels (SSE4.1, AVX2) share, on the masks of a block of units taken
// from their vectors by movemask: two bits a unit, unit i at bits 2i and 2i + 1.

// Where a block stopped: how many of its units it wrote (all of them when nothing stopped it), and
// whether the unit it stopped at is a zero unit with plain text after it inside the block, which
// the caller writes as the label.
struct BlockEnd {
    unsigned units;
    bool label_follows;
};

// The units that stop a block: zero units, and halves whose other half does not stand beside them
// inside the block (so a high half in the last lane), from the masks of zero units, high halves
// and low halves.
DECODER_ALWAYS_INLINE unsigned block_stop_bytes(unsigned zero_bytes, unsigned highs,
                                                unsigned lows) {
    return zero_bytes | (highs & ~(lows >> 2)) | (lows & ~(highs << 2));
}

// The end of a block of `block_units` units whose first stop is the lowest bit of `stop_bytes`.
DECODER_ALWAYS_INLINE BlockEnd block_end(unsigned zero_bytes, unsigned stop_bytes,
                                         unsigned block_units) {
    const auto stop_byte = static_cast<unsigned>(std::countr_zero(stop_bytes));
    const unsigned units = stop_byte / 2;
    // A zero unit with plain text after it only ends a message; after the last lane, what follows
    // is in the next block, and left to pass_block_stop().
    const bool label_follows = (zero_bytes >> stop_byte & 1) != 0 && units + 1 < block_units &&
                               (stop_bytes >> (stop_byte + 2) & 1) == 0;
    return {units, label_follows};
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
