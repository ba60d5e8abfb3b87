// Untrusted text made safe for a terminal: which controls pass, how the others show, and that
// nothing is lost on the way.

#include "terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct Case {
    const char* name;
    std::string_view text;
    std::string_view shown;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Control pictures in UTF-8.
#define NUL "\xE2\x90\x80"
#define BEL "\xE2\x90\x87"
#define BS "\xE2\x90\x88"
#define TAB "\xE2\x90\x89"
#define LF "\xE2\x90\x8A"
#define CR "\xE2\x90\x8D"
#define ESC "\xE2\x90\x9B"
#define US "\xE2\x90\x9F"
#define DEL "\xE2\x90\xA1"

const Case terminal_cases[] = {
    {"PlainText",
     "Gr\xC3\xBC\xC3\x9F"
     "e \\n \\x1b ^[",
     "Gr\xC3\xBC\xC3\x9F"
     "e \\n \\x1b ^["},
    {"LayoutPasses", "a\tb\r\nc\n", "a\tb\r\nc\n"},
    {"ColourPasses", "\x1b[1;31mred\x1b[m \x1b[38:2:0:255:0mgreen\x1b[0m",
     "\x1b[1;31mred\x1b[m \x1b[38:2:0:255:0mgreen\x1b[0m"},
    {"OtherC0AndDel", std::string_view("\x00\x07\x08\x1f\x7f", 5), NUL BEL BS US DEL},
    {"LoneEscape", "a\x1b", "a" ESC},
    {"EscapeThenText",
     "\x1b"
     "c",
     ESC "c"},
    {"WindowTitle", "\x1b]0;owned\x07", ESC "]0;owned" BEL},
    {"ClipboardWithStringEnd", "\x1b]52;c;cm0gLXJm\x1b\\", ESC "]52;c;cm0gLXJm" ESC "\\"},
    {"DeviceControlString", "\x1bP+q544e\x1b\\", ESC "P+q544e" ESC "\\"},
    {"ApplicationProgramCommand", "\x1b_cmd\x1b\\", ESC "_cmd" ESC "\\"},
    {"PrivacyMessageAndStartOfString", "\x1b^pm\x1b\\\x1bXsos", ESC "^pm" ESC "\\" ESC "Xsos"},
    {"CursorReport", "\x1b[6n", ESC "[6n"},
    {"DeviceAttributes", "\x1b[c", ESC "[c"},
    {"ClearScreenAndHome", "\x1b[2J\x1b[H", ESC "[2J" ESC "[H"},
    {"ColourWithPrivateMark", "\x1b[?1m", ESC "[?1m"},
    {"ColourNotEnded", "\x1b[31", ESC "[31"},
    {"ColourCutByLabel", "\x1b[3Received message: 1m", ESC "[3Received message: 1m"},
    {"C1Controls",
     "\xC2\x80 \xC2\x9B"
     "6n \xC2\x9D"
     "0;t\xC2\x9C",
     "<U+0080> <U+009B>6n <U+009D>0;t<U+009C>"},
    {"NextToC1StaysText", "\xC2\xA0\xC2\xBF\xC3\x80", "\xC2\xA0\xC2\xBF\xC3\x80"},
    {"ForgedErrorLine", "\r\x1b[2Kpipe-client: cannot connect",
     "\r" ESC "[2Kpipe-client: cannot connect"},
};

class ForTerminal : public testing::TestWithParam<Case> {};

TEST_P(ForTerminal, ShowsEveryControlButLayoutAndColour) {
    const std::string text(GetParam().text);
    std::string storage;
    EXPECT_EQ(text_for_terminal(text, storage), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForTerminal, testing::ValuesIn(terminal_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ForTerminalText, WithNothingToShowIsTheTextItself) {
    const std::string text = "Received message: \x1b[32mok\x1b[0m\tdone\r\n\xC2\xA9";
    std::string storage;
    EXPECT_EQ(text_for_terminal(text, storage).data(), text.data());
}

TEST(ForTerminalText, KeepsTheTextAroundEachShownControl) {
    // Long plain runs between controls, so that a slip in what is copied shows.
    const std::string run(300, 'x');
    const std::string text = run + "\x1b]0;t\x07" + run + "\xC2\x85" + run + "\x1b";
    std::string storage;
    EXPECT_EQ(text_for_terminal(text, storage),
              run + ESC "]0;t" BEL + run + "<U+0085>" + run + ESC);
}

TEST(ForTerminalText, FindsAControlAtEveryPlaceInABlockAndNothingBesideIt) {
    // Bytes next in value to those that start controls, which a scan by blocks must let be.
    const std::string neighbours = " ~\x80\xC1\xC3\xFF!\x7E\xDF\x9F";
    for (std::size_t at = 0; at <= 33; ++at) {
        const std::string before = neighbours.substr(0, at % neighbours.size()) +
                                   std::string(at - at % neighbours.size(), 'x');
        const std::string after(40 - at, 'y');
        std::string storage;
        EXPECT_EQ(text_for_terminal(before + after, storage), before + after) << at;
        EXPECT_EQ(text_for_terminal(before + "\x1f" + after, storage), before + US + after) << at;
        EXPECT_EQ(text_for_terminal(before + "\x7f" + after, storage), before + DEL + after) << at;
        EXPECT_EQ(text_for_terminal(before + "\xC2\x9F" + after, storage),
                  before + "<U+009F>" + after)
            << at;
    }
}

TEST(OneLine, ShowsLayoutAndColourToo) {
    EXPECT_EQ(text_on_one_line("/tmp/a\nb\tc\r\x1b[31md\xC2\x9B/CoreFxPipe_x: No such file"),
              "/tmp/a" LF "b" TAB "c" CR ESC "[31md<U+009B>/CoreFxPipe_x: No such file");
    EXPECT_EQ(text_on_one_line("plain \\ text: \xC3\xA9"), "plain \\ text: \xC3\xA9");
}

}  // namespace
