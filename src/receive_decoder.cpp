#include "receive_decoder.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "utf8.h"

namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

char* show_label_if_due(ReceiveDecoder& decoder, char* out) {
    if (decoder.label_shown) return out;
    decoder.label_shown = true;
    std::memcpy(out, decoder.message_label.data(), decoder.message_label.size());
    return out + decoder.message_label.size();
}

char* put_unit(ReceiveDecoder& decoder, char16_t unit, char* out) {
    if (decoder.pending_high_surrogate != 0) {
        const char16_t high = decoder.pending_high_surrogate;
        decoder.pending_high_surrogate = 0;
        out = show_label_if_due(decoder, out);
        if (is_low_surrogate(unit)) {
            const char32_t scalar = 0x10000 + ((char32_t{high} - 0xD800) << 10) + (unit - 0xDC00);
            return put_utf8(scalar, out);
        }
        out = put_utf8(replacement_character, out);
    }
    if (unit == 0) {
        out = show_label_if_due(decoder, out);
        decoder.label_shown = false;
        return out;
    }
    // A first half shows nothing, not even a label, until the next unit tells what it is.
    if (is_high_surrogate(unit)) {
        decoder.pending_high_surrogate = unit;
        return out;
    }
    out = show_label_if_due(decoder, out);
    return put_utf8(is_low_surrogate(unit) ? replacement_character : char32_t{unit}, out);
}

// Copies the run of ASCII units (1 to 0x7F) at `next` as one byte each. Returns where the run
// ends in the input; `out` moves past what was written.
const unsigned char* copy_ascii_run(const unsigned char* next, const unsigned char* end,
                                    char*& out) {
    char* to = out;
#if defined(__SSE2__) || defined(_M_X64)
    // Eight units at a time. The store takes all eight even when the run ends among them: the
    // output has room for them (eight units may take eight bytes or more), and what comes next
    // overwrites those past the run.
    const __m128i zero = _mm_setzero_si128();
    const __m128i above_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
    while (end - next >= 16) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next));
        const __m128i ascii = _mm_andnot_si128(
            _mm_cmpeq_epi16(units, zero), _mm_cmpeq_epi16(_mm_and_si128(units, above_ascii), zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(units, units));
        const auto ascii_bytes = static_cast<unsigned>(_mm_movemask_epi8(ascii));
        if (ascii_bytes != 0xFFFF) {
            const int ascii_units = std::countr_one(ascii_bytes) / 2;
            out = to + ascii_units;
            return next + 2 * ascii_units;
        }
        next += 16;
        to += 8;
    }
#endif
    while (end - next >= 2 && next[1] == 0 && next[0] - 1u < 0x7Fu) {
        *to++ = static_cast<char>(next[0]);
        next += 2;
    }
    out = to;
    return next;
}

// Writes the run of units at `next` that stand for themselves (all but zero units and
// surrogates) as UTF-8. Returns where the run ends in the input; `out` moves past what was written.
const unsigned char* copy_plain_run(const unsigned char* next, const unsigned char* end,
                                    char*& out) {
    while (end - next >= 2) {
        const auto unit = static_cast<char16_t>(next[0] | (next[1] << 8));
        if (unit - 1u < 0x7Fu) {
            next = copy_ascii_run(next, end, out);
            continue;
        }
        if (unit == 0 || is_high_surrogate(unit) || is_low_surrogate(unit)) break;
        out = put_utf8(unit, out);
        next += 2;
    }
    return next;
}

}  // namespace

std::size_t decode_received(ReceiveDecoder& decoder, std::span<const unsigned char> received,
                            char* console_text) {
    char* out = console_text;
    const unsigned char* next = received.data();
    const unsigned char* const end = next + received.size();
    decoder.label_shown = false;  // every read starts a piece of its own

    if (decoder.has_carried_byte && next != end) {
        decoder.has_carried_byte = false;
        out = put_unit(decoder, static_cast<char16_t>(decoder.carried_byte | (*next++ << 8)), out);
    }
    while (end - next >= 2) {
        // Most text needs no decision: copy it straight when no label or surrogate is in the way.
        if (decoder.label_shown && decoder.pending_high_surrogate == 0) {
            next = copy_plain_run(next, end, out);
            if (end - next < 2) break;
        }
        const auto unit = static_cast<char16_t>(next[0] | (next[1] << 8));
        next += 2;
        out = put_unit(decoder, unit, out);
    }
    if (next != end) {
        decoder.has_carried_byte = true;
        decoder.carried_byte = *next;
    }
    return static_cast<std::size_t>(out - console_text);
}

std::size_t finish_received(ReceiveDecoder& decoder, char* console_text) {
    if (!decoder.has_carried_byte && decoder.pending_high_surrogate == 0) return 0;
    decoder.has_carried_byte = false;
    decoder.pending_high_surrogate = 0;
    char* out = show_label_if_due(decoder, console_text);
    out = put_utf8(replacement_character, out);
    return static_cast<std::size_t>(out - console_text);
}
