/*
 * Works out once which decode paths this CPU can run, and maps a path to its name and its kernel.
 * The list is built narrowest first, and choosing the fastest path relies on that order.
 */
#include "decoder/decode_path.h"

#include <array>
#include <cstddef>

#include "decoder/cpu_features.h"
#include "decoder/plain_run.h"
#include "decoder/x86_64.h"

namespace {

struct DecodePaths {
    // One slot for each DecodePath value; the appends check no bounds, so a new path needs a
    // larger array.
    std::array<DecodePath, 4> paths{};
    std::size_t count = 0;
};

DecodePaths find_decode_paths() {
    DecodePaths found;
    // Added unconditionally, so the list is never empty and back() on it is valid.
    found.paths[found.count++] = DecodePath::scalar;
#if defined(DECODER_X86_64)
    const CpuFeatures cpu = this_cpu_features();
    if (cpu.sse41) found.paths[found.count++] = DecodePath::sse41;
    // cpu_features_from() sets avx2 without testing SSE4.1, so both are tested here.
    if (cpu.sse41 && cpu.avx2) found.paths[found.count++] = DecodePath::avx2;
    if (cpu.sse41 && cpu.avx512) found.paths[found.count++] = DecodePath::avx512;
#endif
    return found;
}

const DecodePaths& decode_paths() {
    // Static, so the spans handed out stay valid after the call.
    static const DecodePaths paths = find_decode_paths();
    return paths;
}

}  // namespace

std::span<const DecodePath> available_decode_paths() {
    const DecodePaths& found = decode_paths();
    return {found.paths.data(), found.count};
}

// With SSE4.1 and AVX2 but no AVX-512, count is 3 and this gives avx2.
DecodePath fastest_decode_path() { return available_decode_paths().back(); }

std::string_view decode_path_name(DecodePath path) {
    switch (path) {
        case DecodePath::scalar:
            return "scalar";
        case DecodePath::sse41:
            return "sse41";
        case DecodePath::avx2:
            return "avx2";
        case DecodePath::avx512:
            return "avx512";
    }
    return "unknown";
}

PlainRunKernel plain_run_kernel(DecodePath path) {
    switch (path) {
#if defined(DECODER_X86_64)
        case DecodePath::sse41:
            return copy_plain_run_sse41;
        case DecodePath::avx2:
            return copy_plain_run_avx2;
        case DecodePath::avx512:
            return copy_plain_run_avx512;
#endif
        // Without DECODER_X86_64, every path ends here.
        default:
            return copy_plain_run_scalar;
    }
}
