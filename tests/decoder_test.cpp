#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "decode_paths_under_test.h"
#include "decoder/receive_decoder.h"
#include "environment.h"
#include "utf16le.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

struct DecoderCase {
    std::string name;
    std::vector<std::string> reads;
    std::string expected;  // "|" stands for the label
};

// Bytes past the promised room that must stay as they were.
constexpr std::size_t guard_bytes = 64;

#if defined(_WIN32)
std::size_t page_size() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

// `readable` bytes, a whole number of pages, followed by a page that cannot be read.
unsigned char* map_before_guard_page(std::size_t readable, std::size_t page) {
    void* const memory =
        VirtualAlloc(nullptr, readable + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    DWORD old_protection = 0;
    if (memory == nullptr || VirtualProtect(static_cast<char*>(memory) + readable, page,
                                            PAGE_NOACCESS, &old_protection) == 0) {
        std::abort();
    }
    return static_cast<unsigned char*>(memory);
}
#else
std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

unsigned char* map_before_guard_page(std::size_t readable, std::size_t page) {
    const int anonymous = MAP_PRIVATE | MAP_ANONYMOUS;
    // An anonymous mapping takes -1 for its file, which cppcheck's table of POSIX does not allow.
    // cppcheck-suppress invalidFunctionArg
    void* const memory = mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, anonymous, -1, 0);
    if (memory == MAP_FAILED ||
        mprotect(static_cast<char*>(memory) + readable, page, PROT_NONE) != 0) {
        std::abort();
    }
    return static_cast<unsigned char*>(memory);
}
#endif

// Memory whose last readable byte is followed by a page that cannot be read: a read placed at its
// end makes a decoder that looks one byte past the read fault at once, in every build.
class GuardedRead {
  public:
    GuardedRead() {
        const std::size_t page = page_size();
        readable_ = (max_read_bytes + emulator_gap + page - 1) / page * page;
        memory_ = map_before_guard_page(readable_, page);
    }

    // `read`'s bytes, ending where the unreadable page starts. A CPU faults on no lane that a
    // masked load leaves out, but qemu-user (7.2) faults on them all, so under an emulator that
    // says so (PIPE_TEST_EMULATOR_LOADS_MASKED_LANES) a read ends one vector before that page.
    std::span<const unsigned char> place(std::string_view read) {
        if (read.size() > max_read_bytes) std::abort();
        static const std::size_t gap =
            environment_variable("PIPE_TEST_EMULATOR_LOADS_MASKED_LANES") ? emulator_gap : 0;
        unsigned char* const start = memory_ + readable_ - gap - read.size();
        std::memcpy(start, read.data(), read.size());
        return {start, read.size()};
    }

  private:
    static constexpr std::size_t max_read_bytes = 4096;
    static constexpr std::size_t emulator_gap = 32;  // an AVX2 vector
    unsigned char* memory_ = nullptr;
    std::size_t readable_ = 0;
};

// Decodes the reads one by one, as the client does, on `path`, then finishes the stream.
std::string decode_reads(const std::vector<std::string>& reads, DecodePath path,
                         std::string_view label = "|") {
    static GuardedRead guarded_read;
    ReceiveDecoder decoder{label, path};
    std::string shown;
    for (const std::string& read : reads) {
        const std::size_t capacity = console_text_capacity(read.size(), label.size());
        std::string console_text(capacity + guard_bytes, '\x7F');
        const std::size_t size =
            decode_received(decoder, guarded_read.place(read), console_text.data());
        EXPECT_LE(size, capacity);
        EXPECT_EQ(console_text.substr(capacity), std::string(guard_bytes, '\x7F'))
            << "wrote past the capacity";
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
    {"edges_of_each_utf8_length",
     {utf16le(u"\x7F\u0080\u07FF\u0800\uD7FF\uE000\uFFFF\x7F\u0080\u07FF\u0800\uD7FF\uE000\uFFFF"
              u"\x7F\u0080\u07FF\u0800\uD7FF\uE000\uFFFF")},
     "|\x7F\u0080\u07FF\u0800\uD7FF\uE000\uFFFF\x7F\u0080\u07FF\u0800\uD7FF\uE000\uFFFF"
     "\x7F\u0080\u07FF\u0800\uD7FF\uE000\uFFFF"},
    {"full_read_of_cjk",
     {utf16le(std::u16string(256, u'\u65E5'))},
     "|" +
         [] {
             std::string text;
             for (int i = 0; i < 256; ++i) text += "\u65E5";
             return text;
         }()},
    {"cyrillic_words_in_pieces",
     {utf16le(u"\u0441\u0435\u0440\u0432\u0435\u0440 "
              u"\u043E\u0442\u043F\u0440\u0430\u0432\u043B\u044F\u0435\u0442 "
              u"\u0441\u043E\u043E\u0431\u0449\u0435\u043D\u0438\u0435\n\0"
              u"\u043A\u043B\u0438\u0435\u043D\u0442\0"sv)},
     "|\u0441\u0435\u0440\u0432\u0435\u0440 "
     "\u043E\u0442\u043F\u0440\u0430\u0432\u043B\u044F\u0435\u0442 "
     "\u0441\u043E\u043E\u0431\u0449\u0435\u043D\u0438\u0435\n|"
     "\u043A\u043B\u0438\u0435\u043D\u0442"},
};

// Names the case in test reports instead of dumping its bytes.
void PrintTo(const DecoderCase& c, std::ostream* out) { *out << c.name; }

std::string path_test_name(DecodePath path, std::string_view name) {
    return std::string(decode_path_name(path)) + "_" + std::string(name);
}

class Decoder : public testing::TestWithParam<std::tuple<DecodePath, DecoderCase>> {};

TEST_P(Decoder, ShowsEachPieceBehindItsLabel) {
    const auto& [path, decoder_case] = GetParam();
    EXPECT_EQ(decode_reads(decoder_case.reads, path), decoder_case.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, Decoder,
    testing::Combine(testing::ValuesIn(decode_paths_under_test()),
                     testing::ValuesIn(decoder_cases)),
    [](const testing::TestParamInfo<std::tuple<DecodePath, DecoderCase>>& param_info) {
        return path_test_name(std::get<0>(param_info.param), std::get<1>(param_info.param).name);
    });

// Runs of one kind of text, long enough for several blocks of the widest path, with a unit that
// needs a decision at every position a block can have.
struct Glyph {
    std::u16string_view units;
    std::string_view utf8;
};

struct BlockRun {
    const char* name;
    std::vector<Glyph> glyphs;  // repeated to fill the run
};

const BlockRun block_runs[] = {
    {"ascii", {{u"a", "a"}, {u"~", "~"}, {u"\x7F", "\x7F"}, {u"\x01", "\x01"}}},
    {"two_bytes",
     {{u"\u0416", "\u0416"}, {u"\u0080", "\u0080"}, {u"\u07FF", "\u07FF"}, {u"\u00E9", "\u00E9"}}},
    {"three_bytes",
     {{u"\u65E5", "\u65E5"},
      {u"\u0800", "\u0800"},
      {u"\uD7FF", "\uD7FF"},
      {u"\uE000", "\uE000"},
      {u"\uFFFF", "\uFFFF"}}},
    {"mixed",
     {{u"a", "a"},
      {u"\u00E9", "\u00E9"},
      {u"\u3042", "\u3042"},
      {u" ", " "},
      {u"\u0416", "\u0416"},
      {u"\u65E5", "\u65E5"},
      {u"\x7F", "\x7F"}}},
    // Pairs at every lane, across the end of a block, beside text of every length.
    {"pairs",
     {{u"a", "a"},
      {u"\U0001F600", "\U0001F600"},
      {u"\u00E9", "\u00E9"},
      {u"\u65E5", "\u65E5"},
      {u"\U00010000", "\U00010000"},
      {u"\U0010FFFF", "\U0010FFFF"},
      {u"\U00024B62", "\U00024B62"},
      {u"x", "x"}}},
    // Chat: mostly pairs, each character's first half at every lane and at the end of blocks that
    // whole blocks follow, with a skin tone, a joiner and a blank between them.
    {"emoji",
     {{u"\U0001F602", "\U0001F602"},
      {u"\U0001F389", "\U0001F389"},
      {u" ", " "},
      {u"\U0001F44D", "\U0001F44D"},
      {u"\U0001F3FD", "\U0001F3FD"},
      {u"\u200D", "\u200D"},
      {u"\U0010FFFF", "\U0010FFFF"},
      {u"\U00010000", "\U00010000"}}},
};

void PrintTo(const BlockRun& run, std::ostream* out) { *out << run.name; }

struct Stop {
    const char* name;
    std::u16string_view units;
    std::string_view shown;  // "|" for the label
};

const Stop stops[] = {
    // Ends the ASCII stretches of a run of ASCII text, which go on in blocks.
    {"two_byte_unit", u"\u00E9", "\u00E9"},
    {"first_two_byte_unit", u"\u0080", "\u0080"},
    {"three_byte_unit", u"\u65E5", "\u65E5"},
    {"zero_unit", u"\0"sv, "|"},
    {"two_zero_units", u"\0\0"sv, "||"},
    {"zero_unit_before_a_pair", u"\0\U0001F600"sv, "|\U0001F600"},
    {"zero_unit_before_a_two_byte_unit", u"\0\u00E9"sv, "|\u00E9"},
    {"zero_unit_before_a_lone_high_surrogate", u"\0\xD800"sv, "|\uFFFD"},
    {"zero_unit_before_a_lone_low_surrogate", u"\0\xDC00"sv, "|\uFFFD"},
    {"surrogate_pair", u"\U0001F600", "\U0001F600"},
    {"lone_low_surrogate", u"\xDC00", "\uFFFD"},
    {"lone_high_surrogate", u"\xD800", "\uFFFD"},
    {"reversed_pair", u"\xDE00\xD83D", "\uFFFD\uFFFD"},
    {"zero_unit_between_halves", u"\xD83D\0\xDE00"sv, "\uFFFD|\uFFFD"},
};

// Three blocks of the widest path's 32 units: a pair cut by the end of the first has a whole
// block after it.
constexpr std::size_t run_units = 96;
constexpr std::string_view client_label = "Received message: ";

// `shown` with each "|" standing for the label replaced by `label`.
std::string with_label(std::string_view shown, std::string_view label) {
    std::string result;
    for (const char c : shown) c == '|' ? result += label : result += c;
    return result;
}

class DecoderBlocks : public testing::TestWithParam<std::tuple<DecodePath, BlockRun>> {};

TEST_P(DecoderBlocks, StopAtEveryPosition) {
    const auto& [path, run] = GetParam();
    for (const Stop& stop : stops) {
        for (std::size_t position = 0; position + 8 <= run_units; ++position) {
            std::u16string units;
            std::string expected = "|";
            for (std::size_t i = 0; i < run_units; ++i) {
                const Glyph& glyph = run.glyphs[i % run.glyphs.size()];
                if (i == position) {
                    units += stop.units;
                    expected += stop.shown;
                }
                units += glyph.units;
                expected += glyph.utf8;
            }
            EXPECT_EQ(decode_reads({utf16le(units)}, path), expected)
                << stop.name << " at " << position;
            // Labels that the block paths write in the block, like the client's.
            EXPECT_EQ(decode_reads({utf16le(units)}, path, client_label),
                      with_label(expected, client_label))
                << stop.name << " at " << position << ", the client's label";
        }
    }
}

// What ends a read after a run: units that stop a block at its last lanes, with what they show,
// and a read after it that completes them.
struct ReadEnding {
    const char* name;
    std::u16string_view units;
    std::u16string_view next_read;
    std::string_view shown;  // "|" for the label
    bool odd_byte = false;   // the read ends in the low byte of a 'B', which the next completes
};

const ReadEnding read_endings[] = {
    {"nothing", u"", u"", ""},
    // Nothing follows the zero unit in the read: no label after it.
    {"zero_unit", u"\0"sv, u"", ""},
    // A first half after the zero unit: its second half is past the read's end.
    {"zero_unit_and_a_high_half", u"\0\xD83D"sv, u"\xDE00", "|\U0001F600"},
    // Half a unit after the zero unit, the read's last byte, against the guard page.
    {"zero_unit_and_an_odd_byte", u"\0"sv, u"", "|B", true},
};

TEST_P(DecoderBlocks, RunEndsAnywhereInABlock) {
    const auto& [path, run] = GetParam();
    for (const ReadEnding& ending : read_endings) {
        for (std::size_t length = 1; length <= run_units; ++length) {
            std::u16string units;
            std::string expected = "|";
            for (std::size_t i = 0; i < length; ++i) {
                const Glyph& glyph = run.glyphs[i % run.glyphs.size()];
                units += glyph.units;
                expected += glyph.utf8;
            }
            units += ending.units;
            expected += ending.shown;
            std::vector<std::string> reads{utf16le(units)};
            if (ending.odd_byte) {
                reads.front() += 'B';
                reads.push_back("\0"s + utf16le(ending.next_read));
            } else if (!ending.next_read.empty()) {
                reads.push_back(utf16le(ending.next_read));
            }
            EXPECT_EQ(decode_reads(reads, path), expected)
                << length << " units, then " << ending.name;
            EXPECT_EQ(decode_reads(reads, path, client_label), with_label(expected, client_label))
                << length << " units, then " << ending.name << ", the client's label";
            // The same run again, at an odd address, behind the unit an odd byte left by the
            // read before starts.
            reads.front() = "\0"s + reads.front();
            reads.insert(reads.begin(), "A");
            EXPECT_EQ(decode_reads(reads, path), "|A" + expected.substr(1))
                << length << " units after a carried byte, then " << ending.name;
        }
    }
}

// Labels are written whole and nothing else moves, whatever their length: short, the client's
// length, and longer than a block's store.
TEST_P(DecoderBlocks, LabelsOfAnyLength) {
    const auto& [path, run] = GetParam();
    std::u16string units;
    for (std::size_t i = 0; i < 2 * run_units; ++i) {
        if (i % 7 == 3 || i % 11 == 0) units += u'\0';
        units += run.glyphs[i % run.glyphs.size()].units;
    }
    const std::string with_bar = decode_reads({utf16le(units)}, path);
    for (const std::size_t length : {2u, 15u, 16u, 18u, 31u, 32u, 33u, 40u}) {
        const std::string label = std::string(length - 1, '-') + ">";
        EXPECT_EQ(decode_reads({utf16le(units)}, path, label), with_label(with_bar, label))
            << length << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DecoderBlocks,
    testing::Combine(testing::ValuesIn(decode_paths_under_test()), testing::ValuesIn(block_runs)),
    [](const testing::TestParamInfo<std::tuple<DecodePath, BlockRun>>& param_info) {
        return path_test_name(std::get<0>(param_info.param), std::get<1>(param_info.param).name);
    });

std::string repeated(std::string_view text, std::size_t times) {
    std::string result;
    for (std::size_t i = 0; i < times; ++i) result += text;
    return result;
}

class DecoderCapacity : public testing::TestWithParam<DecodePath> {};

// The reads that write the most per byte received stay within the capacity (checked in
// decode_reads): a label for every unit, a replacement character for every unit, a read that
// also completes a carried byte and resolves a waiting surrogate, and three-byte units in whole
// blocks up to the end of the read, after the most output the units before could give.
TEST_P(DecoderCapacity, HoldsTheLargestOutputOfAFullRead) {
    const DecodePath path = GetParam();
    EXPECT_EQ(decode_reads({std::string(512, '\0')}, path), std::string(256, '|'));

    EXPECT_EQ(decode_reads({utf16le(std::u16string(256, u'\xDC00'))}, path),
              "|" + repeated("\uFFFD", 256));

    EXPECT_EQ(decode_reads({utf16le(u"\xD800") + "\0"s, std::string(512, '\0')}, path),
              "|\uFFFD" + std::string(255, '|') + "|\uFFFD");

    EXPECT_EQ(decode_reads({utf16le(std::u16string(256, u'\uFFFF'))}, path),
              "|" + repeated("\uFFFF", 256));

    EXPECT_EQ(decode_reads({utf16le(u"x\xD800") + "\xFF",
                            "\xFF"s + utf16le(std::u16string(255, u'\u65E5')) + "\xE5"},
                           path),
              "|x|\uFFFD\uFFFF" + repeated("\u65E5", 255) + "\uFFFD");

    // The widest blocks, of 16 units (AVX2) and 32 (AVX-512).
    for (const std::size_t block : {16u, 32u}) {
        std::u16string labels_then_block(256 - block, u'\0');
        labels_then_block += std::u16string(block, u'\u65E5');
        EXPECT_EQ(decode_reads({utf16le(labels_then_block)}, path),
                  std::string(256 - block, '|') + "|" + repeated("\u65E5", block))
            << block << " units";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, DecoderCapacity, testing::ValuesIn(decode_paths_under_test()),
                         [](const testing::TestParamInfo<DecodePath>& param_info) {
                             return std::string(decode_path_name(param_info.param));
                         });

class DecoderStretches : public testing::TestWithParam<DecodePath> {};

// Zero units at any two lanes of the middle one of three ASCII stretches of 32 units, next to
// each other or apart, so pieces of every length between and around them; a zero unit in its last
// lane has the third stretch after it, or, in a read that ends there, nothing.
TEST_P(DecoderStretches, ZeroUnitsAtAnyTwoLanes) {
    const DecodePath path = GetParam();
    for (const std::size_t units : {96u, 64u}) {
        for (std::size_t first = 32; first < 64; ++first) {
            for (std::size_t second = first + 1; second < 64; ++second) {
                std::u16string text;
                std::string shown = "|";
                for (std::size_t i = 0; i < units; ++i) {
                    const bool zero_unit = i == first || i == second;
                    const char16_t unit = zero_unit ? u'\0' : static_cast<char16_t>(u'a' + i % 26);
                    text += unit;
                    if (!zero_unit) {
                        shown += static_cast<char>(unit);
                    } else if (i + 1 < units) {
                        shown += '|';
                    }
                }
                for (const std::string_view label : {"|"sv, client_label}) {
                    EXPECT_EQ(decode_reads({utf16le(text)}, path, label), with_label(shown, label))
                        << units << " units, zero units at " << first << " and " << second
                        << ", label of " << label.size() << " bytes";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, DecoderStretches, testing::ValuesIn(decode_paths_under_test()),
                         [](const testing::TestParamInfo<DecodePath>& param_info) {
                             return std::string(decode_path_name(param_info.param));
                         });

#if defined(__linux__) && defined(__x86_64__)
// The words of the first "flags" line of /proc/cpuinfo, each between spaces; empty when there is
// none.
std::string cpuinfo_flags() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) == 0) return " " + line.substr(line.find(':') + 1) + " ";
    }
    return "";
}
#endif

// The names of the paths this CPU must offer, as the system tells them apart from the decoder's
// own check: PIPE_TEST_DECODE_PATHS when it is set (a CPU under an emulator, or a system that
// shows no CPU flags: Windows), else Linux's CPU flags. Linux hides OSXSAVE there, but names XSAVE,
// AVX and AVX2 only where the kernel saves the AVX registers. Empty when neither tells.
std::string expected_decode_paths() {
    if (std::optional<std::string> paths = environment_variable("PIPE_TEST_DECODE_PATHS")) {
        return *std::move(paths);
    }
#if defined(__linux__) && defined(__x86_64__)
    const std::string flags = cpuinfo_flags();
    if (flags.empty()) return "";
    const auto has = [&flags](std::string_view flag) {
        return flags.find(" " + std::string(flag) + " ") != std::string::npos;
    };
    std::string paths = "scalar";
    if (has("sse4_1")) {
        paths += " sse41";
        if (has("avx2") && has("avx") && has("xsave") && has("popcnt")) {
            paths += " avx2";
            if (has("avx512f") && has("avx512bw") && has("avx512vl") && has("avx512vbmi") &&
                has("avx512_vbmi2")) {
                paths += " avx512";
            }
        }
    }
    return paths;
#else
    return "";
#endif
}

TEST(DecodePaths, AreThoseTheCpuOffersAndTheWidestIsTheDefault) {
    const std::string expected = expected_decode_paths();
    ASSERT_FALSE(expected.empty())
        << "this system shows no CPU flags: PIPE_TEST_DECODE_PATHS must name the paths this CPU "
           "offers, such as \"scalar sse41 avx2\"";
    std::istringstream expected_words(expected);
    std::vector<std::string> expected_names;
    for (std::string name; expected_words >> name;) expected_names.push_back(name);
    std::vector<std::string> available_names;
    for (const DecodePath path : available_decode_paths()) {
        available_names.emplace_back(decode_path_name(path));
    }
    EXPECT_EQ(available_names, expected_names);
    ASSERT_FALSE(available_decode_paths().empty());
    EXPECT_EQ(fastest_decode_path(), available_decode_paths().back());
    EXPECT_EQ(ReceiveDecoder{"|"}.path, fastest_decode_path());
}

}  // namespace
