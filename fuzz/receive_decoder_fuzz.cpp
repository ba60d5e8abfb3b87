// Fuzzes the receive decoder: arbitrary bytes, cut into arbitrary reads, against a plain
// reference decoder written here on its own.
//
// Input: a series of reads, each two bytes of size (little-endian, taken modulo 513, so 0 to
// 512) followed by that many bytes of the stream (fewer when the input ends first).
//
// The decoder runs on the path that FUZZ_DECODE_PATH names ("scalar", "sse41", "avx2", "avx512"),
// by default the widest under test; at start the target lists the paths under test: those this
// CPU can run, or in the build on SIMDe (receive_decoder_on_simde_fuzz) the AVX-512 kernel alone.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode_paths_under_test.h"
#include "decoder/receive_decoder.h"

namespace {

constexpr std::string_view message_label = "Received message: ";
constexpr std::size_t max_read_bytes = 512;
constexpr char32_t replacement = 0xFFFD;

struct Read {
    std::size_t offset;  // where the read starts in the stream
    std::size_t size;
};

void append_utf8(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_high(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// What the whole stream says, read as one: UTF-16LE with the zero units left out, anything
// invalid as U+FFFD, and an incomplete unit or pair at the end as one U+FFFD.
std::string reference_text(const std::vector<unsigned char>& stream) {
    std::vector<unsigned> units;
    for (std::size_t i = 0; i + 1 < stream.size(); i += 2) {
        units.push_back(stream[i] | (unsigned{stream[i + 1]} << 8));
    }
    const bool odd_byte_left = stream.size() % 2 != 0;
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const unsigned unit = units[i];
        if (unit == 0) continue;
        if (is_high(unit) && i + 1 < units.size() && is_low(units[i + 1])) {
            append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (is_high(unit) && i + 1 == units.size() && odd_byte_left) {
            break;  // one U+FFFD below for the high half and the odd byte together
        } else if (is_high(unit) || is_low(unit)) {
            append_utf8(text, replacement);
        } else {
            append_utf8(text, unit);
        }
    }
    if (odd_byte_left) append_utf8(text, replacement);
    return text;
}

// Where the labels stand: byte offsets into reference_text(), in order, one per label.
// Each read starts a piece and each zero unit ends one; a piece's label stands before the
// first thing it shows, a character or the zero unit that ends it. A character belongs to the
// read that brings its last byte; a lone first half shows as U+FFFD when the unit after it
// arrives; an incomplete tail at the end belongs to the last read.
std::vector<std::size_t> reference_label_offsets(const std::vector<unsigned char>& stream,
                                                 const std::vector<Read>& reads) {
    std::vector<std::size_t> read_of_byte(stream.size());
    for (std::size_t r = 0; r < reads.size(); ++r) {
        for (std::size_t i = 0; i < reads[r].size; ++i) read_of_byte[reads[r].offset + i] = r;
    }
    std::vector<std::size_t> offsets;
    std::string text;
    bool piece_open = false;  // the current piece has shown its label
    std::size_t piece_read = 0;
    const auto show = [&](std::size_t read, bool ends_piece, char32_t c) {
        if (!piece_open || piece_read != read) offsets.push_back(text.size());
        piece_open = !ends_piece;
        piece_read = read;
        if (!ends_piece) append_utf8(text, c);
    };

    const std::size_t unit_count = stream.size() / 2;
    const auto unit_at = [&](std::size_t i) {
        return stream[2 * i] | (unsigned{stream[2 * i + 1]} << 8);
    };
    const auto read_of_unit = [&](std::size_t i) { return read_of_byte[2 * i + 1]; };
    for (std::size_t i = 0; i < unit_count; ++i) {
        const unsigned unit = unit_at(i);
        if (is_high(unit)) {
            if (i + 1 == unit_count) break;  // incomplete at the end
            const unsigned next = unit_at(i + 1);
            if (is_low(next)) {
                show(read_of_unit(i + 1), false,
                     0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
            } else {
                show(read_of_unit(i + 1), false, replacement);
            }
        } else if (unit == 0) {
            show(read_of_unit(i), true, 0);
        } else {
            show(read_of_unit(i), false, is_low(unit) ? replacement : char32_t{unit});
        }
    }
    const bool tail_left =
        stream.size() % 2 != 0 || (unit_count > 0 && is_high(unit_at(unit_count - 1)));
    if (tail_left) show(reads.size() - 1, false, replacement);
    return offsets;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07u;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3Fu);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

DecodePath fuzzed_path = DecodePath::scalar;  // set at start

[[noreturn]] void fail(const char* what, const std::vector<Read>& reads) {
    std::fprintf(stderr, "receive decoder (%s): %s; read sizes:",
                 std::string(decode_path_name(fuzzed_path)).c_str(), what);
    for (const Read& read : reads) std::fprintf(stderr, " %zu", read.size);
    std::fprintf(stderr, "\n");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    std::string available;
    for (const DecodePath path : decode_paths_under_test()) {
        available += ' ';
        available += decode_path_name(path);
    }
    std::printf("available decode paths:%s\n", available.c_str());
    fuzzed_path = decode_paths_under_test().back();
    const char* const wanted = std::getenv("FUZZ_DECODE_PATH");
    if (wanted != nullptr && *wanted != '\0') {
        bool found = false;
        for (const DecodePath path : decode_paths_under_test()) {
            if (decode_path_name(path) == wanted) {
                fuzzed_path = path;
                found = true;
            }
        }
        if (!found) {
            std::fprintf(stderr, "receive decoder: no decode path %s under test\n", wanted);
            std::exit(2);
        }
    }
    std::printf("fuzzing decode path %s\n", std::string(decode_path_name(fuzzed_path)).c_str());
    std::fflush(stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> stream;
    std::vector<Read> reads;
    std::size_t at = 0;
    while (size - at >= 2) {
        const std::size_t wanted =
            (data[at] | (std::size_t{data[at + 1]} << 8)) % (max_read_bytes + 1);
        at += 2;
        const std::size_t taken = wanted < size - at ? wanted : size - at;
        reads.push_back({stream.size(), taken});
        stream.insert(stream.end(), data + at, data + at + taken);
        at += taken;
    }

    ReceiveDecoder decoder{message_label, fuzzed_path};
    std::string output;
    for (const Read& read : reads) {
        // Exactly the promised room, so that writing past it is caught by AddressSanitizer.
        const std::size_t capacity = console_text_capacity(read.size, message_label.size());
        std::vector<char> console_text(capacity);
        const std::size_t written = decode_received(
            decoder, std::span(stream).subspan(read.offset, read.size), console_text.data());
        if (written > capacity) fail("a read's text overran its capacity", reads);
        output.append(console_text.data(), written);
    }
    {
        const std::size_t capacity = console_text_capacity(0, message_label.size());
        std::vector<char> console_text(capacity);
        const std::size_t written = finish_received(decoder, console_text.data());
        if (written > capacity) fail("the end's text overran its capacity", reads);
        output.append(console_text.data(), written);
    }

    if (!is_valid_utf8(output)) fail("output is not valid UTF-8", reads);

    // Take the labels out where they must stand; what is left must be the whole stream's text.
    const std::vector<std::size_t> label_offsets = reference_label_offsets(stream, reads);
    std::string text;
    std::size_t cursor = 0;
    for (const std::size_t offset : label_offsets) {
        const std::size_t text_before = offset - text.size();
        if (output.size() - cursor < text_before + message_label.size()) {
            fail("a label is missing", reads);
        }
        text.append(output, cursor, text_before);
        cursor += text_before;
        if (std::string_view(output).substr(cursor, message_label.size()) != message_label) {
            fail("a label is missing or misplaced", reads);
        }
        cursor += message_label.size();
    }
    text.append(output, cursor);
    if (text != reference_text(stream)) fail("text differs from the stream's", reads);
    return 0;
}
