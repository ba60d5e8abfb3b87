#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "receive_decoder.h"
#include "utf16le.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

struct DecoderCase {
    const char* name;
    std::vector<std::string> reads;
    std::string expected;  // "|" stands for the label
};

// Decodes the reads one by one, as the client does, then finishes the stream.
std::string decode_reads(const std::vector<std::string>& reads) {
    constexpr std::string_view label = "|";
    ReceiveDecoder decoder{label};
    std::string shown;
    for (const std::string& read : reads) {
        const std::size_t capacity = console_text_capacity(read.size(), label.size());
        std::string console_text(capacity + 1, '\x7F');
        const std::size_t size = decode_received(
            decoder, {reinterpret_cast<const unsigned char*>(read.data()), read.size()},
            console_text.data());
        EXPECT_LE(size, capacity);
        EXPECT_EQ(console_text[capacity], '\x7F') << "wrote past the capacity";
        shown.append(console_text, 0, size);
    }
    std::string tail(console_text_capacity(0, label.size()), '\0');
    shown.append(tail, 0, finish_received(decoder, tail.data()));
    return shown;
}

const std::string pair_bytes = utf16le(u"\U0001F600");  // 3D D8 00 DE

const DecoderCase decoder_cases[] = {
    {"one_piece", {utf16le(u"Hello\0"sv)}, "|Hello"},
    {"pieces_of_one_read_each_get_a_label", {utf16le(u"A\0B\0"sv)}, "|A|B"},
    {"text_after_the_last_zero_is_a_piece", {utf16le(u"A\0B"sv)}, "|A|B"},
    {"zero_unit_alone_shows_the_label", {utf16le(u"\0"sv)}, "|"},
    {"consecutive_zeros_each_end_a_piece", {utf16le(u"\0\0A\0\0"sv)}, "|||A|"},
    {"each_read_starts_a_piece", {utf16le(u"AB"), utf16le(u"CD\0"sv)}, "|AB|CD"},
    {"empty_read_shows_nothing", {"", utf16le(u"A"), ""}, "|A"},
    {"full_read_without_zero", {utf16le(std::u16string(256, u'x'))}, "|" + std::string(256, 'x')},
    {"shorter_read_after_longer_shows_only_its_own_bytes",
     {utf16le(u"ABCDEFGH"), utf16le(u"XY")},
     "|ABCDEFGH|XY"},
    {"odd_byte_joins_the_next_read", {"A\0B"s, "\0C\0\0\0"s}, "|A|BC"},
    {"read_of_one_byte_shows_nothing_yet", {"A"s, "\0"s, "B\0"s}, "|A|B"},
    {"bytes_one_at_a_time", {"A", "\0"s, "\0"s, "\0"s, "B", "\0"s}, "|A||B"},
    {"pair_split_between_reads",
     {utf16le(u"x") + pair_bytes.substr(0, 2), pair_bytes.substr(2)},
     "|x|\U0001F600"},
    {"pair_split_byte_by_byte",
     {pair_bytes.substr(0, 1), pair_bytes.substr(1, 1), pair_bytes.substr(2, 1),
      pair_bytes.substr(3, 1)},
     "|\U0001F600"},
    {"pair_after_odd_byte", {"A", "\0"s + pair_bytes + "\0"s, "\0"s}, "|A\U0001F600|"},
    {"lone_low_surrogate", {utf16le(u"\xDC00y")}, "|\uFFFDy"},
    {"high_surrogate_before_text",
     {utf16le(u"\xD83D"
              u"A\0"sv)},
     "|\uFFFDA"},
    {"high_surrogate_before_zero", {utf16le(u"\xD83D\0"sv)}, "|\uFFFD"},
    {"two_high_surrogates_then_low", {utf16le(u"\xD83D\xD83D\xDE00")}, "|\uFFFD\U0001F600"},
    {"high_surrogate_resolved_in_the_next_read",
     {utf16le(u"x\xD83D"), utf16le(u"y")},
     "|x|\uFFFDy"},
    {"high_surrogate_at_the_end", {utf16le(u"x\xD83D")}, "|x\uFFFD"},
    {"odd_byte_at_the_end", {"A\0B"s}, "|A\uFFFD"},
    {"high_surrogate_and_odd_byte_at_the_end_are_one_tail",
     {utf16le(u"x\xD83D") + "\x3D"},
     "|x\uFFFD"},
    {"tail_after_zero_shows_behind_a_label", {"A\0\0\0B"s}, "|A|\uFFFD"},
    {"tail_alone_in_the_last_read", {utf16le(u"A\0"sv), "B"}, "|A|\uFFFD"},
    {"utf8_lengths",
     {utf16le(u"\u00E9\u65E5\uFFFF\U0010FFFF\0"sv)},
     "|\u00E9\u65E5\uFFFF\U0010FFFF"},
    {"line_ends_and_controls_pass_through", {utf16le(u"a\r\nb\tc\x7F\n\0"sv)}, "|a\r\nb\tc\x7F\n"},
};

// Names the case in test reports instead of dumping its bytes.
void PrintTo(const DecoderCase& c, std::ostream* out) { *out << c.name; }

class Decoder : public testing::TestWithParam<DecoderCase> {};

TEST_P(Decoder, ShowsEachPieceBehindItsLabel) {
    EXPECT_EQ(decode_reads(GetParam().reads), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Reads, Decoder, testing::ValuesIn(decoder_cases),
                         [](const testing::TestParamInfo<DecoderCase>& info) {
                             return std::string(info.param.name);
                         });

// The reads that write the most per byte received stay within the capacity (checked in
// decode_reads): a label for every unit, a replacement character for every unit, and a read that
// also completes a carried byte and resolves a waiting surrogate.
TEST(DecoderCapacity, HoldsTheLargestOutputOfAFullRead) {
    EXPECT_EQ(decode_reads({std::string(512, '\0')}), std::string(256, '|'));

    std::string replacements;
    for (int i = 0; i < 256; ++i) replacements += "\uFFFD";
    EXPECT_EQ(decode_reads({utf16le(std::u16string(256, u'\xDC00'))}), "|" + replacements);

    EXPECT_EQ(decode_reads({utf16le(u"\xD800") + "\0"s, std::string(512, '\0')}),
              "|\uFFFD" + std::string(255, '|') + "|\uFFFD");
}

}  // namespace
