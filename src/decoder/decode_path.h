#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// The ways this build can turn runs of plain text to UTF-8, from the portable one to the widest
// vector instructions. All give the same bytes; they differ only in speed.
enum class DecodePath { scalar, sse41, avx2, avx512 };

// The paths that this build has and this CPU can run, narrowest first.
std::span<const DecodePath> available_decode_paths();

// The widest of available_decode_paths(), chosen once.
DecodePath fastest_decode_path();

// "scalar", "sse41", "avx2" or "avx512".
std::string_view decode_path_name(DecodePath path);

// A plain run kernel (plain_run.h).
using PlainRunKernel = const unsigned char* (*)(const unsigned char* next, const unsigned char* end,
                                                std::string_view label, char*& out);

// The kernel of `path`, which must be one of available_decode_paths().
PlainRunKernel plain_run_kernel(DecodePath path);

// The wider paths store whole blocks: past three bytes for each unit left in the input, they may
// touch this many bytes more. A block's stores end 16 bytes past the start of its last group of
// units, that is past the bytes of all its units but the last group:
// - a whole block: AVX2 12 units, at most 36 bytes, + 16 = 52 for 16 units (48 bytes of room);
//   SSE4.1 4 units, 12 + 16 = 28 for 8 units (24): 4 bytes more;
// - AVX2's last block, of t < 16 units (lanes from t on are zero units, one byte each): for
//   t <= 12, 3t + (12 - t) + 16 bytes for 3t of room, 28 - t more, 27 at t = 1; for t > 12,
//   36 + 16 - 3t, 13 at most. (SSE4.1 leaves its last units to the scalar kernel.)
// - AVX2's label inside a block (L >= 16 bytes, after k <= 14 units): what it loads and stores
//   ends within 3k + L + 49 bytes, inside the room of the block's sixteen units, each of which
//   has room for a label too; it needs none of the slack.
// - AVX-512's whole block of 32 units stores 64 bytes from its start and 64 from the end of its
//   first sixteen units' bytes (at most 48): 112 bytes for 96 of room, 16 more. Its label inside
//   a block ends within 157 + L bytes, inside the room of the block's 32 units and their labels;
//   its last block stores only the bytes it writes.
// - an ASCII stretch of n = 32 units (SSE4.1 and AVX2) stores n bytes, and with a zero unit
//   and a label of L <= 32 bytes, within n + L bytes, inside the 3n bytes of room of its units; it
//   needs none of the slack.
// 27, rounded up to 32.
inline constexpr std::size_t plain_run_store_slack = 32;
