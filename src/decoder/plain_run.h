#pragma once

#include "decoder/decode_path.h"

// The plain run kernels: each writes the longest run of units at `next` (UTF-16LE, up to `end`)
// that are neither zero units nor surrogates outside a whole pair as UTF-8 at `out`, and returns
// where that run ends in the input; `out` moves past what was written. Each kernel may store up to
// plain_run_store_slack bytes beyond three bytes for each unit of [next, end).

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

using PlainRunKernel = const unsigned char* (*)(const unsigned char* next, const unsigned char* end,
                                                char*& out);

const unsigned char* copy_plain_run_scalar(const unsigned char* next, const unsigned char* end,
                                           char*& out);
#if defined(__x86_64__) || defined(_M_X64)
const unsigned char* copy_plain_run_sse2(const unsigned char* next, const unsigned char* end,
                                         char*& out);
const unsigned char* copy_plain_run_sse41(const unsigned char* next, const unsigned char* end,
                                          char*& out);
const unsigned char* copy_plain_run_avx2(const unsigned char* next, const unsigned char* end,
                                         char*& out);
#endif

// The kernel of `path`, which must be one of available_decode_paths().
PlainRunKernel plain_run_kernel(DecodePath path);
