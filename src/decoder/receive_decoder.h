#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "decoder/decode_path.h"

// Turns the bytes of successive reads of UTF-16LE text (low byte first) into UTF-8 for the
// console. Each piece of a read, ended by a zero unit, is shown behind the message label. A unit
// or surrogate pair cut by the end of a read is carried over and completed by the next read;
// anything that is not valid UTF-16 is shown as U+FFFD.
struct ReceiveDecoder {
    std::string_view message_label;
    DecodePath path = fastest_decode_path();  // how runs of plain text are turned to UTF-8
    PlainRunKernel copy_plain_run = plain_run_kernel(path);  // chosen once, not on every read
    bool has_carried_byte = false;
    unsigned char carried_byte = 0;
    char16_t pending_high_surrogate = 0;  // 0 when none is waiting for its low surrogate
    bool label_shown = false;             // whether the current piece's label is out already
};

// The most bytes that decode_received() writes or touches for a read of `read_bytes` bytes, or
// that finish_received() does, with a label of `label_bytes` bytes.
constexpr std::size_t console_text_capacity(std::size_t read_bytes, std::size_t label_bytes) {
    // Each unit completed by the read (with a carried byte and a pending surrogate resolved)
    // takes at most three bytes of UTF-8 and starts at most one label; the block stores of
    // plain runs may touch a few bytes beyond that.
    const std::size_t units = read_bytes / 2 + 2;
    return units * (label_bytes + 3) + plain_run_store_slack;
}

// Decodes the bytes of one read into `console_text`, which must hold
// console_text_capacity(received.size(), label size) bytes, and returns how many it wrote.
std::size_t decode_received(ReceiveDecoder& decoder, std::span<const unsigned char> received,
                            char* console_text);

// At the end of the stream: shows a unit or pair still incomplete as one U+FFFD. Returns how many
// bytes it wrote to `console_text`.
std::size_t finish_received(ReceiveDecoder& decoder, char* console_text);
