#include "terminal_text.h"

#include <array>
#include <bit>
#include <cstddef>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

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

// Nearly all text holds no control: on x86-64 the scan takes sixteen bytes at a time, and the
// bytes after the last whole block one by one.
std::size_t next_possible_control(std::string_view text, std::size_t from) {
#if defined(__x86_64__) || defined(_M_X64)
    const __m128i last_c0 = _mm_set1_epi8(space - 1);
    const __m128i delete_bytes = _mm_set1_epi8(delete_control);
    const __m128i lead_bytes = _mm_set1_epi8(static_cast<char>(c1_lead));
    constexpr std::size_t block = sizeof(__m128i);
    for (; from + block <= text.size(); from += block) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
        // A byte no greater than the last C0 control leaves nothing when that is taken away.
        const __m128i c0 = _mm_cmpeq_epi8(_mm_subs_epu8(bytes, last_c0), _mm_setzero_si128());
        const __m128i others =
            _mm_or_si128(_mm_cmpeq_epi8(bytes, delete_bytes), _mm_cmpeq_epi8(bytes, lead_bytes));
        const auto marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(c0, others)));
        if (marks != 0) return from + static_cast<std::size_t>(std::countr_zero(marks));
    }
#endif
    while (from < text.size() && !may_start_control[static_cast<unsigned char>(text[from])]) {
        ++from;
    }
    return from;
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
