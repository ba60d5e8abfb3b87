#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "decoder/decode_path.h"
#include "decoder/x86_64.h"

// The plain run kernels: each writes the longest run of plain text at `next` (UTF-16LE, up to
// `end`) as UTF-8 at `out`, and returns where that run ends in the input; `out` moves past what
// was written. Plain text is every unit but zero units and surrogates outside a whole pair; a zero
// unit followed by plain text ends one message and starts the next, so it is written as `label`.
// Each kernel may store up to plain_run_store_slack bytes beyond what it writes, within the room
// of console_text_capacity() for [next, end).

// Writes the character of the surrogate pair at `next`, when both its halves are there before
// `end`, and moves past it; false, moving nothing, when there is no whole pair.
inline bool put_surrogate_pair(const unsigned char*& next, const unsigned char* end, char*& out) {
    if (end - next < 4) return false;
    const unsigned high = next[0] | unsigned{next[1]} << 8;
    const unsigned low = next[2] | unsigned{next[3]} << 8;
    if ((high & 0xFC00) != 0xD800 || (low & 0xFC00) != 0xDC00) return false;
    const unsigned scalar = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
    out[0] = static_cast<char>(0xF0 | scalar >> 18);
    out[1] = static_cast<char>(0x80 | (scalar >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (scalar & 0x3F));
    out += 4;
    next += 4;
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
// message, and moves past the zero unit; false, moving nothing, otherwise.
inline bool put_next_label(const unsigned char*& next, const unsigned char* end,
                           std::string_view label, char*& out) {
    if (end - next < 4 || next[0] != 0 || next[1] != 0) return false;
    const unsigned following = next[2] | unsigned{next[3]} << 8;
    if (following == 0) return false;
    if ((following & 0xF800) == 0xD800) {
        if (end - next < 6 || (following & 0xFC00) != 0xD800 || (next[5] & 0xFC) != 0xDC) {
            return false;
        }
    }
    put_label(label, out);
    next += 2;
    return true;
}

using PlainRunKernel = const unsigned char* (*)(const unsigned char* next, const unsigned char* end,
                                                std::string_view label, char*& out);

const unsigned char* copy_plain_run_scalar(const unsigned char* next, const unsigned char* end,
                                           std::string_view label, char*& out);
#if defined(DECODER_X86_64)
const unsigned char* copy_plain_run_sse41(const unsigned char* next, const unsigned char* end,
                                          std::string_view label, char*& out);
const unsigned char* copy_plain_run_avx2(const unsigned char* next, const unsigned char* end,
                                         std::string_view label, char*& out);
#endif

// The kernel of `path`, which must be one of available_decode_paths().
PlainRunKernel plain_run_kernel(DecodePath path);
