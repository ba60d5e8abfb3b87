#include "decoder/receive_decoder.h"

#include "decoder/plain_run.h"
#include "decoder/x86_64.h"
#include "utf16.h"
#include "utf8.h"

// The decoder's rules live here: each read starts a piece and each zero unit ends one, a piece's
// label goes before the first thing it shows; an odd byte at the end of a read waits for the next
// read, a high surrogate for the unit after it; what is not valid UTF-16 shows as U+FFFD. The plain
// run kernels copy only what needs none of these decisions (plain_units_at()), and the labels of
// zero units followed by plain text.

namespace {

char* show_label_if_due(ReceiveDecoder& decoder, char* out) {
    if (decoder.label_shown) return out;
    decoder.label_shown = true;
    put_label(decoder.message_label, out);
    return out;
}

char* put_unit(ReceiveDecoder& decoder, char16_t unit, char* out) {
    if (decoder.pending_high_surrogate != 0) {
        const char16_t high = decoder.pending_high_surrogate;
        decoder.pending_high_surrogate = 0;
        out = show_label_if_due(decoder, out);
        if (is_low_surrogate(unit)) return put_utf8(pair_scalar(high, unit), out);
        out = put_utf8(replacement_character, out);
    }
    // A zero unit ends the piece; what shows next starts one behind its own label. Where plain
    // text follows the zero unit, the kernels write that label themselves: every kernel through
    // put_next_label(), the block kernels also at a block's stop (BlockEnd::label_follows), some
    // inside the block or an ASCII stretch without stopping it.
    if (unit == 0) {
        out = show_label_if_due(decoder, out);
        decoder.label_shown = false;
        return out;
    }
    // A high surrogate shows nothing, not even a label, until the next unit tells what it is.
    if (is_high_surrogate(unit)) {
        decoder.pending_high_surrogate = unit;
        return out;
    }
    out = show_label_if_due(decoder, out);
    return put_utf8(is_low_surrogate(unit) ? replacement_character : char32_t{unit}, out);
}

// Decodes from `next` to `end` into `out`, unit by unit where the rules decide and by the kernel
// where plain text goes straight, and returns where the UTF-8 ends; `at_stop` when the kernel has
// just stopped at `next`. Apart from decode_received(), so that the reads the kernel takes whole
// cost nothing of this loop's registers.
DECODER_NEVER_INLINE char* decode_units(ReceiveDecoder& decoder, const unsigned char* next,
                                        const unsigned char* end, char* out, bool at_stop) {
    const PlainRunKernel copy_plain_run = decoder.copy_plain_run;
    if (decoder.has_carried_byte && next != end) {
        decoder.has_carried_byte = false;
        out = put_unit(decoder, static_cast<char16_t>(decoder.carried_byte | (*next++ << 8)), out);
    }
    for (; end - next >= 2; at_stop = false) {
        if (!at_stop && decoder.pending_high_surrogate == 0) {
            // A piece that starts with plain text shows its label at once.
            if (!decoder.label_shown && plain_units_at(next, end) != 0) {
                out = show_label_if_due(decoder, out);
            }
            // Plain text and the labels between its messages need no decision: the kernel
            // copies them straight.
            if (decoder.label_shown) {
                next = copy_plain_run(next, end, decoder.message_label, out);
                if (end - next < 2) break;
            }
        }
        const char16_t unit = utf16le_unit(next);
        next += 2;
        out = put_unit(decoder, unit, out);
    }
    if (next != end) {
        decoder.has_carried_byte = true;
        decoder.carried_byte = *next;
    }
    return out;
}

}  // namespace

std::size_t decode_received(ReceiveDecoder& decoder, std::span<const unsigned char> received,
                            char* console_text) {
    char* out = console_text;
    const unsigned char* next = received.data();
    const unsigned char* const end = next + received.size();
    decoder.label_shown = false;  // every read starts a piece of its own
    if (!decoder.has_carried_byte && decoder.pending_high_surrogate == 0 && end - next >= 2 &&
        plain_units_at(next, end) != 0) {
        // Most reads start with plain text, and the kernel takes many of them whole.
        out = show_label_if_due(decoder, out);
        next = decoder.copy_plain_run(next, end, decoder.message_label, out);
        if (next == end) return static_cast<std::size_t>(out - console_text);
        return static_cast<std::size_t>(decode_units(decoder, next, end, out, true) - console_text);
    }
    return static_cast<std::size_t>(decode_units(decoder, next, end, out, false) - console_text);
}

std::size_t finish_received(ReceiveDecoder& decoder, char* console_text) {
    if (!decoder.has_carried_byte && decoder.pending_high_surrogate == 0) return 0;
    decoder.has_carried_byte = false;
    decoder.pending_high_surrogate = 0;
    char* out = show_label_if_due(decoder, console_text);
    out = put_utf8(replacement_character, out);
    return static_cast<std::size_t>(out - console_text);
}
