#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// The ways this build can turn runs of plain text to UTF-8, from the portable one to the widest
// vector instructions. All give the same bytes; they differ only in speed.
enum class DecodePath { scalar, sse41, avx2 };

// The paths that this build has and this CPU can run, narrowest first.
std::span<const DecodePath> available_decode_paths();

// The widest of available_decode_paths(), chosen once.
DecodePath fastest_decode_path();

// "scalar", "sse41" or "avx2".
std::string_view decode_path_name(DecodePath path);

// The wider paths store whole blocks: past three bytes for each unit left in the input, they may
// touch this many bytes more.
inline constexpr std::size_t plain_run_store_slack = 32;
