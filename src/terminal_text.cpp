#include "terminal_text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char escape = 0x1B;
constexpr unsigned char space = 0x20;  // the first byte above the C0 controls
constexpr unsigned char delete_control = 0x7F;
// U+0080-U+009F are 0xC2 followed by 0x80-0x9F in UTF-8.
constexpr unsigned char c1_lead = 0xC2;
constexpr unsigned char c1_first = 0x80;
constexpr unsigned char c1_last = 0x9F;

// The bytes that may start a control: all the scan stops at.
constexpr std::array<bool, 256> may_start_control = [] {
    std::array<bool, 256> table{};
    for (std::size_t byte = 0; byte < space; ++byte) table[byte] = true;
    table[delete_control] = true;
    table[c1_lead] = true;
    return table;
}();

// Whether any byte of `word` may start a control. A byte of one may be reported for a byte
// beside it: the bytes are then looked at one by one.
bool word_may_hold_control(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t high_bits = 0x8080808080808080;
    const auto has_zero_byte = [](std::uint64_t bytes) { return (bytes - ones) & ~bytes; };
    const std::uint64_t below_space = (word - ones * space) & ~word;
    return ((below_space | has_zero_byte(word ^ (ones * delete_control)) |
             has_zero_byte(word ^ (ones * c1_lead))) &
            high_bits) != 0;
}

// Eight bytes at a time, since nearly all text holds no control.
std::size_t next_possible_control(std::string_view text, std::size_t from) {
    while (from < text.size()) {
        std::uint64_t word = 0;
        if (from + sizeof word <= text.size()) {
            std::memcpy(&word, text.data() + from, sizeof word);
            if (!word_may_hold_control(word)) {
                from += sizeof word;
                continue;
            }
        }
        for (const std::size_t end = std::min(from + sizeof word, text.size()); from < end;
             ++from) {
            if (may_start_control[static_cast<unsigned char>(text[from])]) return from;
        }
    }
    return text.size();
}

// The length of the colour sequence at `at`, or 0 when none is complete there.
std::size_t colour_sequence_length(std::string_view text, std::size_t at) {
    std::size_t end = at + 1;
    if (end == text.size() || text[end] != '[') return 0;
    for (++end; end < text.size(); ++end) {
        const char c = text[end];
        if (c == 'm') return end + 1 - at;
        if ((c < '0' || c > '9') && c != ';' && c != ':') return 0;
    }
    return 0;
}

// How many bytes at `at` a terminal may be given as they are: 0 when a control starts there.
std::size_t passed_length(std::string_view text, std::size_t at, bool keep_layout) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == c1_lead) {
        const auto next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
        const bool c1_control = next >= c1_first && next <= c1_last;
        return c1_control ? 0 : 1;
    }
    if (!keep_layout) return 0;
    if (byte == '\t' || byte == '\n' || byte == '\r') return 1;
    if (byte == escape) return colour_sequence_length(text, at);
    return 0;
}

// Appends the visible form of the control at `at` and returns its length in bytes.
std::size_t append_shown_control(std::string& shown, std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == c1_lead) {
        constexpr char hex_digits[] = "0123456789ABCDEF";
        const auto code = static_cast<unsigned char>(text[at + 1]);
        shown += "<U+00";
        shown += hex_digits[code >> 4];
        shown += hex_digits[code & 0xF];
        shown += '>';
        return 2;
    }
    // U+2400 + byte, or U+2421 for DEL, in UTF-8: E2 90 80+byte, E2 90 A1.
    const unsigned picture_low = byte == delete_control ? 0x21 : byte;
    shown += '\xE2';
    shown += '\x90';
    shown += static_cast<char>(0x80 | picture_low);
    return 1;
}

std::string_view show_controls(std::string_view text, std::string& shown, bool keep_layout) {
    bool any_shown = false;
    std::size_t copied_to = 0;  // text before it is already in `shown`
    std::size_t at = next_possible_control(text, 0);
    while (at < text.size()) {
        const std::size_t passed = passed_length(text, at, keep_layout);
        if (passed > 0) {
            at = next_possible_control(text, at + passed);
            continue;
        }
        if (!any_shown) {
            shown.clear();
            shown.reserve(text.size() + 16);
            any_shown = true;
        }
        shown.append(text, copied_to, at - copied_to);
        at += append_shown_control(shown, text, at);
        copied_to = at;
        at = next_possible_control(text, at);
    }
    if (!any_shown) return text;
    shown.append(text, copied_to);
    return shown;
}

}  // namespace

std::string_view text_for_terminal(std::string_view text, std::string& shown) {
    return show_controls(text, shown, true);
}

std::string text_on_one_line(std::string_view text) {
    std::string shown;
    return std::string(show_controls(text, shown, false));
}
