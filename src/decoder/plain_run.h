#pragma once

#include "decoder/decode_path.h"

// The plain run kernels: each writes the longest run of units at `next` (UTF-16LE, up to `end`)
// that are neither zero units nor surrogates as UTF-8 at `out`, and returns where that run ends
// in the input; `out` moves past what was written. Each kernel may store up to
// plain_run_store_slack bytes beyond three bytes for each unit of [next, end).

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
