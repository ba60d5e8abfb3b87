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
constexpr unsigned char first_above_ascii = 0x80;
constexpr unsigned char last_byte = 0xFF;
// U+0080-U+009F are 0xC2 followed by 0x80-0x9F in UTF-8.
constexpr unsigned char c1_lead = 0xC2;
constexpr char32_t c1_first = 0x80;
constexpr char32_t c1_last = 0x9F;
constexpr char hex_digits[] = "0123456789ABCDEF";
constexpr char lower_hex_digits[] = "0123456789abcdef";

// What passes and how the rest shows.
struct Rules {
    bool keep_layout;   // tab, line ends and (where the terminal takes it) colour pass
    bool ascii_only;    // the terminal reads no UTF-8
    bool takes_colour;  // colour sequences pass
    bool checks_utf8;   // bytes that are not part of valid UTF-8 show as "\xff"
};

// The bytes that may start a control: all the scan stops at. Where every character outside
// ASCII is looked at, the scan stops at every byte above ASCII as well.
constexpr std::array<bool, 256> may_start_control = [] {
    std::array<bool, 256> table{};
    for (std::size_t byte = 0; byte < space; ++byte) table[byte] = true;
    table[delete_control] = true;
    table[c1_lead] = true;
    return table;
}();

constexpr std::array<bool, 256> may_start_control_or_other_than_ascii = [] {
    std::array<bool, 256> table = may_start_control;
    for (std::size_t byte = first_above_ascii; byte <= last_byte; ++byte) table[byte] = true;
    return table;
}();

// Nearly all text holds no control: on x86-64 the scan takes sixteen bytes at a time, and the
// bytes after the last whole block one by one.
std::size_t next_stop(std::string_view text, std::size_t from, bool stop_above_ascii) {
#if defined(__x86_64__) || defined(_M_X64)
    const __m128i last_c0 = _mm_set1_epi8(space - 1);
    const __m128i delete_bytes = _mm_set1_epi8(delete_control);
    const __m128i lead_bytes = _mm_set1_epi8(static_cast<char>(c1_lead));
    constexpr std::size_t block = sizeof(__m128i);
    for (; from + block <= text.size(); from += block) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
        // A byte no greater than the last C0 control leaves nothing when that is taken away.
        const __m128i c0 = _mm_cmpeq_epi8(_mm_subs_epu8(bytes, last_c0), _mm_setzero_si128());
        // A byte above ASCII has its top bit set, which is the bit the mask takes.
        const __m128i above_ascii_or_lead =
            stop_above_ascii ? bytes : _mm_cmpeq_epi8(bytes, lead_bytes);
        const __m128i stops = _mm_or_si128(_mm_or_si128(c0, _mm_cmpeq_epi8(bytes, delete_bytes)),
                                           above_ascii_or_lead);
        const auto marks = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (marks != 0) return from + static_cast<std::size_t>(std::countr_zero(marks));
    }
#endif
    const std::array<bool, 256>& stops =
        stop_above_ascii ? may_start_control_or_other_than_ascii : may_start_control;
    while (from < text.size() && !stops[static_cast<unsigned char>(text[from])]) ++from;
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

// Whether a colour sequence sets the default colours and attributes again, as a whole.
bool is_colour_reset(std::string_view sequence) {
    return sequence == "\x1b[m" || sequence == colour_reset;
}

// The length of the valid UTF-8 sequence of two to four bytes at `at`, with its scalar value in
// `scalar`, or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at, char32_t& scalar) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned char second_low = 0x80;   // the range of the second byte, which rules out overlong
    unsigned char second_high = 0xBF;  // forms, surrogates and values above U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    scalar = static_cast<char32_t>(lead & (0x7F >> length));
    for (std::size_t next = 1; next < length; ++next) {
        const auto byte = static_cast<unsigned char>(text[at + next]);
        const unsigned char low = next == 1 ? second_low : 0x80;
        const unsigned char high = next == 1 ? second_high : 0xBF;
        if (byte < low || byte > high) return 0;
        scalar = (scalar << 6) | (byte & 0x3F);
    }
    return length;
}

// "<U+00E9>": at least four hexadecimal digits.
void append_code_point(std::string& shown, char32_t scalar) {
    shown += "<U+";
    int shift = scalar > 0xFFFFF ? 20 : scalar > 0xFFFF ? 16 : 12;
    for (; shift >= 0; shift -= 4) shown += hex_digits[(scalar >> shift) & 0xF];
    shown += '>';
}

// A C0 control or DEL: its picture, or on a terminal that reads ASCII alone its code.
void append_shown_control(std::string& shown, unsigned char byte, bool ascii_only) {
    if (ascii_only) {
        append_code_point(shown, byte);
        return;
    }
    // U+2400 + byte, or U+2421 for DEL, in UTF-8: E2 90 80+byte, E2 90 A1.
    const unsigned picture_low = byte == delete_control ? 0x21 : byte;
    shown += '\xE2';
    shown += '\x90';
    shown += static_cast<char>(0x80 | picture_low);
}

void append_byte_escape(std::string& shown, unsigned char byte) {
    shown += "\\x";
    shown += lower_hex_digits[byte >> 4];
    shown += lower_hex_digits[byte & 0xF];
}

// Where the next label is that the default colours must return before, from `from` on.
std::size_t next_label(std::string_view text, std::size_t from, const TerminalState& state) {
    if (!state.reset_owed || state.label.empty()) return std::string_view::npos;
    return text.find(state.label, from);
}

// What stands where the scan stopped, and how many bytes it takes.
struct Stop {
    enum class Kind { passes, colour, control, code_point, byte_not_utf8 } kind;
    std::size_t length;
    char32_t scalar = 0;  // of a code point to show
};

Stop stop_at(std::string_view text, std::size_t at, const Rules& rules) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < first_above_ascii) {
        if (rules.keep_layout && (byte == '\t' || byte == '\n' || byte == '\r')) {
            return {Stop::Kind::passes, 1};
        }
        if (rules.keep_layout && rules.takes_colour && byte == escape) {
            const std::size_t length = colour_sequence_length(text, at);
            if (length > 0) return {Stop::Kind::colour, length};
        }
        return {Stop::Kind::control, 1};
    }
    char32_t scalar = 0;
    const std::size_t length = utf8_sequence_length(text, at, scalar);
    // Where only a C1 lead stops the scan, the text is a UTF-8 terminal's, valid UTF-8.
    if (length == 0) {
        const bool checked = rules.ascii_only || rules.checks_utf8;
        return {checked ? Stop::Kind::byte_not_utf8 : Stop::Kind::passes, 1};
    }
    if (rules.ascii_only || (scalar >= c1_first && scalar <= c1_last)) {
        return {Stop::Kind::code_point, length, scalar};
    }
    return {Stop::Kind::passes, length};
}

ShownText show_controls(std::string_view text, std::string& shown, const Rules& rules,
                        TerminalState& state) {
    const bool stop_above_ascii = rules.ascii_only || rules.checks_utf8;
    ShownText result{text};
    bool changed = false;
    std::size_t copied_to = 0;  // text before it is already in `shown`
    const auto copy_up_to = [&](std::size_t end) {
        if (!changed) {
            shown.clear();
            shown.reserve(text.size() + 16);
            changed = true;
        }
        shown.append(text, copied_to, end - copied_to);
        copied_to = end;
    };
    std::size_t label_at = next_label(text, 0, state);
    std::size_t at = next_stop(text, 0, stop_above_ascii);
    while (true) {
        // A label is printable text: the scan never stops inside one.
        if (label_at <= at) {
            copy_up_to(label_at);
            shown += colour_reset;
            state.reset_owed = false;
            label_at = std::string_view::npos;
        }
        if (at == text.size()) break;
        const Stop stop = stop_at(text, at, rules);
        const auto byte = static_cast<unsigned char>(text[at]);
        switch (stop.kind) {
            case Stop::Kind::passes:
                break;
            case Stop::Kind::colour: {
                result.passed_colour = true;
                const bool was_owed = state.reset_owed;
                state.reset_owed = !is_colour_reset(text.substr(at, stop.length));
                if (!state.reset_owed) {
                    label_at = std::string_view::npos;
                } else if (!was_owed) {
                    label_at = next_label(text, at + stop.length, state);
                }
                break;
            }
            case Stop::Kind::control:
                copy_up_to(at);
                append_shown_control(shown, byte, rules.ascii_only);
                break;
            case Stop::Kind::code_point:
                copy_up_to(at);
                append_code_point(shown, stop.scalar);
                break;
            case Stop::Kind::byte_not_utf8:
                copy_up_to(at);
                append_byte_escape(shown, byte);
                break;
        }
        at += stop.length;
        if (stop.kind != Stop::Kind::passes && stop.kind != Stop::Kind::colour) copied_to = at;
        at = next_stop(text, at, stop_above_ascii);
    }
    if (!changed) return result;
    shown.append(text, copied_to);
    result.text = shown;
    return result;
}

}  // namespace

ShownText text_for_terminal(std::string_view text, std::string& shown, TerminalState& state) {
    const Rules rules{true, !state.mode.reads_utf8, state.mode.takes_colour, false};
    return show_controls(text, shown, rules, state);
}

std::string text_on_one_line(std::string_view text, TerminalMode mode) {
    TerminalState state{mode, {}, false};
    std::string shown;
    return std::string(
        show_controls(text, shown, {false, !mode.reads_utf8, false, true}, state).text);
}
