// write-text-mix MIX BYTES: writes BYTES bytes of the text mix MIX (text_mixes.h) to standard
// output, the block that decoder-bench decodes, for a peer that measures another transcoder on
// the same bytes.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "text_mixes.h"

int main(int argc, char** argv) {
    TextMix mix = TextMix::ascii_log;
    char* end = nullptr;
    const unsigned long long bytes = argc == 3 ? std::strtoull(argv[2], &end, 10) : 0;
    if (argc != 3 || !text_mix_from_name(argv[1], mix) || *end != '\0' || bytes == 0 ||
        bytes % 2 != 0) {
        std::fputs("usage: write-text-mix MIX BYTES (an even count of bytes)\n", stderr);
        return 2;
    }
    const std::vector<unsigned char> block = text_mix_block(mix, bytes);
    if (std::fwrite(block.data(), 1, block.size(), stdout) != block.size() ||
        std::fflush(stdout) != 0) {
        std::perror("write-text-mix: cannot write to standard output");
        return 1;
    }
    return 0;
}
