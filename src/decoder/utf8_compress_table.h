#pragma once

#include <array>
#include <cstdint>

// For a group of four units whose UTF-8 bytes stand in four 32-bit lanes, the byte shuffle that
// keeps each unit's real bytes, one unit after the other (zeros after them), and how many bytes
// that is. Each lane holds the unit's last byte (the ASCII unit itself) in byte 0, the byte before
// it in byte 1 and the lead byte of three in byte 2. Indexed by the group's ASCII lanes (bits 0 to
// 3) and its lanes of at most two bytes (bits 4 to 7); the other lanes take three.
struct Utf8CompressTable {
    alignas(16) std::array<std::array<std::uint8_t, 16>, 256> shuffles{};
    std::array<std::uint8_t, 256> lengths{};
};

constexpr Utf8CompressTable make_utf8_compress_table() {
    Utf8CompressTable table;
    for (unsigned index = 0; index < 256; ++index) {
        unsigned length = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            const bool ascii = (index >> lane & 1u) != 0;
            const bool at_most_two = (index >> (lane + 4) & 1u) != 0;
            const unsigned bytes = ascii ? 1 : at_most_two ? 2 : 3;
            for (unsigned byte = bytes; byte-- > 0;) {
                table.shuffles[index][length++] = static_cast<std::uint8_t>(4 * lane + byte);
            }
        }
        table.lengths[index] = static_cast<std::uint8_t>(length);
        for (unsigned rest = length; rest < 16; ++rest) table.shuffles[index][rest] = 0x80;
    }
    return table;
}

inline constexpr Utf8CompressTable utf8_compress_table = make_utf8_compress_table();
