#pragma once

// The kinds of text the benchmarks send, made the same way every time so that every run and
// every reader gets the same bytes.

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

enum class TextMix {
    ascii_log,  // log words, nearly all ASCII, a few accented words, CJK and emoji
    mixed,      // log words, about half of them outside ASCII: accented Latin, CJK, emoji pairs
    cjk,        // Chinese and Japanese: nearly every unit three bytes of UTF-8
    cyrillic,   // Russian: nearly every letter two bytes of UTF-8
    emoji,      // chat lines: a name, then mostly runs of emoji, nearly all of them surrogate pairs
    ascii_only,  // log words, all of them ASCII
};

inline constexpr std::array<TextMix, 6> all_text_mixes = {TextMix::ascii_log, TextMix::mixed,
                                                          TextMix::cjk,       TextMix::cyrillic,
                                                          TextMix::emoji,     TextMix::ascii_only};

std::string_view text_mix_name(TextMix mix);

// The mix named `name` ("ascii_log", "mixed", "cjk", "cyrillic", "emoji", "ascii_only"); false
// when there is none.
bool text_mix_from_name(std::string_view name, TextMix& mix);

// `bytes` bytes (an even count) of UTF-16LE: whole messages of `mix`, each ending in a line feed
// and a zero unit; the last one is cut to fit and ends in a zero unit too.
std::vector<unsigned char> text_mix_block(TextMix mix, std::size_t bytes);
