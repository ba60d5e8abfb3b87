// Microbenchmark of the receive decoder: 512-byte reads of each text mix, on each decode path
// this CPU can run, in bytes of input per second; and, where the CPU has AVX2, the narrowing floors
// on pure ASCII.

#include <benchmark/benchmark.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "decoder/receive_decoder.h"
#include "text_mixes.h"

namespace {

constexpr std::size_t block_bytes = std::size_t{1} << 20;
constexpr std::size_t read_bytes = 512;
constexpr std::string_view message_label = "Received message: ";

void decode_reads_of_mix(benchmark::State& state, DecodePath path, TextMix mix) {
    const std::vector<unsigned char> block = text_mix_block(mix, block_bytes);
    std::vector<char> console_text(console_text_capacity(read_bytes, message_label.size()));
    ReceiveDecoder decoder{message_label, path};
    std::size_t at = 0;
    for (auto _ : state) {
        const std::size_t written =
            decode_received(decoder, std::span(block).subspan(at, read_bytes), console_text.data());
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
        at += read_bytes;
        if (at == block.size()) at = 0;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(read_bytes));
}

#if defined(__x86_64__)
// The floors on pure ASCII: units narrowed to bytes 32 at a time while they are ASCII, with nothing
// decided (a zero unit shows as a zero byte, not as a label), which is all that .NET's
// Utf8.FromUtf16 has to do there; and the same with a branch at each 32 units that hold a zero
// unit and one 16-byte store there, the least that a label can cost (the text after it does not
// move, so neither gives the client's bytes). Whatever the decoder does on top costs the rest.
template <bool at_zero_units>
__attribute__((target("avx2,bmi"))) std::size_t narrow_ascii(const unsigned char* next,
                                                             const unsigned char* end, char* out) {
    const __m256i non_ascii_bits = _mm256_set1_epi16(-0x80);  // 0xFF80
    const __m128i label = _mm_loadu_si128(reinterpret_cast<const __m128i*>(message_label.data()));
    char* to = out;
    while (end - next >= 64) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next + 32));
        if (_mm256_testz_si256(_mm256_or_si256(first, second), non_ascii_bits) == 0) break;
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes);
        if constexpr (at_zero_units) {
            const auto zeros = static_cast<unsigned>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())));
            if (zeros != 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + _tzcnt_u32(zeros)), label);
                to += 17;
            }
        }
        next += 64;
        to += 32;
    }
    return static_cast<std::size_t>(to - out);
}

template <bool at_zero_units>
void narrow_reads_of_ascii(benchmark::State& state) {
    const std::vector<unsigned char> block = text_mix_block(TextMix::ascii_only, block_bytes);
    std::vector<char> narrowed(console_text_capacity(read_bytes, message_label.size()));
    std::size_t at = 0;
    for (auto _ : state) {
        const std::size_t written = narrow_ascii<at_zero_units>(
            block.data() + at, block.data() + at + read_bytes, narrowed.data());
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
        at += read_bytes;
        if (at == block.size()) at = 0;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(read_bytes));
}
#endif

}  // namespace

int main(int argc, char** argv) {
    static_assert(block_bytes % read_bytes == 0);
    for (const DecodePath path : available_decode_paths()) {
        for (const TextMix mix : all_text_mixes) {
            const std::string name = "decode/" + std::string(decode_path_name(path)) + "/" +
                                     std::string(text_mix_name(mix));
            benchmark::RegisterBenchmark(name.c_str(), decode_reads_of_mix, path, mix);
        }
    }
#if defined(__x86_64__)
    const auto paths_run = available_decode_paths();
    if (std::find(paths_run.begin(), paths_run.end(), DecodePath::avx2) != paths_run.end()) {
        benchmark::RegisterBenchmark("decode/narrowing_floor/ascii_only",
                                     narrow_reads_of_ascii<false>);
        benchmark::RegisterBenchmark("decode/narrowing_floor_at_zero_units/ascii_only",
                                     narrow_reads_of_ascii<true>);
    }
#endif
    benchmark::AddCustomContext("fastest_path",
                                std::string(decode_path_name(fastest_decode_path())));
    // The runs may come in any order: the paths' own order, narrowest first, for the tables.
    std::string paths;
    for (const DecodePath path : available_decode_paths()) {
        if (!paths.empty()) paths += ' ';
        paths += decode_path_name(path);
    }
    benchmark::AddCustomContext("decode_paths", paths);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
