#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "decoder/decode_path.h"
#include "decoder/x86_64.h"
#include "utf16.h"
#include "utf8.h"

// The plain run kernels: each writes the longest run of plain text at `next` (UTF-16LE, up to
// `end`) as UTF-8 at `out`, with `label` for each zero unit inside the run (see put_next_label()),
// and returns where that run ends in the input; `out` moves past what was written. Each kernel may
// store up to plain_run_store_slack bytes beyond what it writes, within the room of
// console_text_capacity() for [next, end).

// Whether `unit` is plain text on its own: neither a zero unit nor a surrogate.
constexpr bool is_plain_unit(char16_t unit) { return unit != 0 && !is_surrogate(unit); }

// How many units of plain text start at `next` (which has a unit before `end`): 1 for a unit that
// is neither a zero unit nor a surrogate, 2 for a high surrogate with its low surrogate after it
// before `end`, else 0. Plain text shows as it is whatever follows it; anything else waits for the
// decoder's decision. The block kernels test the same for a block of units at once: their stop
// mask is the units for which this gives 0, a pair at the edge of two blocks tested across it
// (block_stop_bytes()).
inline unsigned plain_units_at(const unsigned char* next, const unsigned char* end) {
    const char16_t unit = utf16le_unit(next);
    if (is_plain_unit(unit)) return 1;
    return end - next >= 4 && is_high_surrogate(unit) && is_low_surrogate(utf16le_unit(next + 2))
               ? 2
               : 0;
}

// Writes the plain text at `next` (a unit or a pair) and moves past it; false, moving nothing,
// when plain text does not start there.
inline bool put_plain_text(const unsigned char*& next, const unsigned char* end, char*& out) {
    const unsigned units = plain_units_at(next, end);
    if (units == 0) return false;
    const char16_t unit = utf16le_unit(next);
    out = units == 1 ? put_utf8(unit, out)
                     : put_four_byte_utf8(pair_scalar(unit, utf16le_unit(next + 2)), out);
    next += 2 * units;
    return true;
}

// Writes the label at `out` and moves past it. Labels of 16 to 32 bytes, like the client's, take
// two fixed-size copies that overlap, not a call.
inline void put_label(std::string_view label, char*& out) {
    const std::size_t size = label.size();
    if (size >= 16 && size <= 32) {
        std::memcpy(out, label.data(), 16);
        std::memcpy(out + size - 16, label.data() + size - 16, 16);
    } else {
        std::memcpy(out, label.data(), size);
    }
    out += size;
}

// At a zero unit followed by plain text before `end`: writes `label`, which starts the next
// piece, and moves past the zero unit; false, moving nothing, otherwise. The kernels' form of
// the decoder's rule for zero units (receive_decoder.cpp).
inline bool put_next_label(const unsigned char*& next, const unsigned char* end,
                           std::string_view label, char*& out) {
    if (end - next < 4 || utf16le_unit(next) != 0 || plain_units_at(next + 2, end) == 0) {
        return false;
    }
    put_label(label, out);
    next += 2;
    return true;
}

// One step of a run: the plain text or the label for a zero unit at `next`, written and passed;
// false, moving nothing, where the run ends. The scalar kernel takes these steps but for lone
// plain units, which it writes itself first; the block kernels take one where a block stops.
inline bool put_run_step(const unsigned char*& next, const unsigned char* end,
                         std::string_view label, char*& out) {
    return put_plain_text(next, end, out) || put_next_label(next, end, label, out);
}

const unsigned char* copy_plain_run_scalar(const unsigned char* next, const unsigned char* end,
                                           std::string_view label, char*& out);
#if defined(DECODER_X86_64)
const unsigned char* copy_plain_run_sse41(const unsigned char* next, const unsigned char* end,
                                          std::string_view label, char*& out);
const unsigned char* copy_plain_run_avx2(const unsigned char* next, const unsigned char* end,
                                         std::string_view label, char*& out);
const unsigned char* copy_plain_run_avx512(const unsigned char* next, const unsigned char* end,
                                           std::string_view label, char*& out);
#endif
