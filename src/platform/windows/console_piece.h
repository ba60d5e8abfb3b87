#pragma once

#include <cstddef>
#include <string_view>

#include "utf16.h"

// Older consoles refuse a long write (Windows 7's, one of more than 64 KiB), so text goes to a
// console in pieces of at most this many UTF-16 units: 32 KiB.
constexpr std::size_t console_piece_max_units = 16384;

// How many units of UTF-16 `text` go to the console in the next piece: all of them when they
// fit, else as many as fit without cutting a surrogate pair in two.
constexpr std::size_t console_piece_length(std::wstring_view text) {
    if (text.size() <= console_piece_max_units) return text.size();
    const bool cuts_a_pair =
        is_high_surrogate(static_cast<char32_t>(text[console_piece_max_units - 1])) &&
        is_low_surrogate(static_cast<char32_t>(text[console_piece_max_units]));
    return cuts_a_pair ? console_piece_max_units - 1 : console_piece_max_units;
}
