// Microbenchmark of the receive decoder: 512-byte reads of each text mix, on each decode path
// this CPU can run, in bytes of input per second.

#include <benchmark/benchmark.h>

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
