// Untrusted text made safe for a terminal: which controls pass, how the others show on a terminal
// that reads UTF-8 and on one that reads ASCII alone, the colour reset before the client's label,
// error lines as one line of text, and that nothing is lost on the way.

#include "terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "case_name.h"
#include "shown_code_points.h"

namespace {

// The first flag is whether the terminal reads UTF-8, the second whether colour sequences may pass
// to it.
constexpr TerminalMode utf8_terminal{true, true};
constexpr TerminalMode ascii_terminal{false, true};
constexpr TerminalMode console_without_escapes{true, false};

// The text as a fresh terminal of `mode` is shown it.
std::string shown_on(TerminalMode mode, std::string_view text) {
    // The label is empty and no reset is owed, so the expected texts of these cases hold no reset
    // but their own.
    TerminalState state{mode, {}, false};
    std::string storage;
    // The returned text may be a view into `text` or `storage`, so it is copied before `storage`
    // goes.
    return std::string(text_for_terminal(text, storage, state).text);
}

// One text and exactly what is shown for it. The mode is not in the case: the test that runs a
// table chooses it.
struct Case {
    const char* name;
    // A view made from a plain literal ends at its first NUL, so a case that holds a NUL byte
    // gives its length as well.
    std::string_view text;
    std::string_view shown;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failed case, rather
// than the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Control pictures in UTF-8.
#define NUL "\xE2\x90\x80"
// For the C0 controls the last byte is 0x80 plus the control's code: BEL is 07, so 87, and US is
// 1F, so 9F. Being literals, the macros join the strings beside them.
#define BEL "\xE2\x90\x87"
#define BS "\xE2\x90\x88"
#define TAB "\xE2\x90\x89"
#define LF "\xE2\x90\x8A"
#define CR "\xE2\x90\x8D"
#define ESC "\xE2\x90\x9B"
#define US "\xE2\x90\x9F"
// DEL, 7F, lies outside that row: its picture is U+2421, which ends in A1.
#define DEL "\xE2\x90\xA1"

// A hex escape takes in every hex digit after it, so a literal is split where the text goes on
// with one, as between "\x1b" and "c". A colour passes only when complete and made of plain
// parameters: "\x1b[1;31m" stays, while "\x1b[?1m" and the unended "\x1b[31" have their ESC
// replaced by its picture and the rest left as text.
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
    EXPECT_EQ(shown_on(utf8_terminal, GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForTerminal, testing::ValuesIn(terminal_cases), CaseName{});

// Comparing the data pointers, not the characters, shows that nothing was copied: the result is a
// view of the caller's text, and lives no longer than that text.
TEST(ForTerminalText, WithNothingToShowIsTheTextItself) {
    const std::string text = "Received message: \x1b[32mok\x1b[0m\tdone\r\n\xC2\xA9";
    TerminalState state{utf8_terminal, {}, false};
    std::string storage;
    EXPECT_EQ(text_for_terminal(text, storage, state).text.data(), text.data());
}

TEST(ForTerminalText, KeepsTheTextAroundEachShownControl) {
    // Long plain runs between controls, so that a slip in what is copied shows.
    const std::string run(300, 'x');
    const std::string text = run + "\x1b]0;t\x07" + run + "\xC2\x85" + run + "\x1b";
    EXPECT_EQ(shown_on(utf8_terminal, text), run + ESC "]0;t" BEL + run + "<U+0085>" + run + ESC);
}

// The control moves through offsets 0 to 33 while the text around it always adds up to 40 bytes,
// so it meets the start, the middle and the end of blocks of 16 or 32 bytes.
TEST(ForTerminalText, FindsAControlAtEveryPlaceInABlockAndNothingBesideIt) {
    // Bytes next in value to those that start controls, which a scan by blocks must let be.
    const std::string neighbours = " ~\x80\xC1\xC3\xFF!\x7E\xDF\x9F";
    for (std::size_t at = 0; at <= 33; ++at) {
        // For `at` 23 this is the first three neighbours and then 20 times "x", so the length is
        // always `at`.
        const std::string before = neighbours.substr(0, at % neighbours.size()) +
                                   std::string(at - at % neighbours.size(), 'x');
        const std::string after(40 - at, 'y');
        // Stray bytes such as 80 or FF are not valid UTF-8, yet a UTF-8 terminal is given them
        // unchanged.
        EXPECT_EQ(shown_on(utf8_terminal, before + after), before + after) << at;
        EXPECT_EQ(shown_on(utf8_terminal, before + "\x1f" + after), before + US + after) << at;
        EXPECT_EQ(shown_on(utf8_terminal, before + "\x7f" + after), before + DEL + after) << at;
        // This control is two bytes long, so at offsets 15 and 31 it lies across a 16-byte
        // boundary.
        EXPECT_EQ(shown_on(utf8_terminal, before + "\xC2\x9F" + after), before + "<U+009F>" + after)
            << at;
        // On a terminal that reads ASCII alone every byte above ASCII is one to stop at.
        const std::string ascii_before(before.size(), 'x');
        // C3 A9 holds the bits 00011 and 101001, which make E9. The text before it is only "x",
        // because neighbours above ASCII would be shown by code too.
        EXPECT_EQ(shown_on(ascii_terminal, ascii_before + "\xC3\xA9" + after),
                  ascii_before + "<U+00E9>" + after)
            << at;
        // A control picture is itself outside ASCII, so here the control shows as its code.
        EXPECT_EQ(shown_on(ascii_terminal, ascii_before + "\x1f" + after),
                  ascii_before + "<U+001F>" + after)
            << at;
    }
}

// A terminal whose character set is not UTF-8 is given ASCII alone; layout and colour still pass.
const Case ascii_cases[] = {
    {"AsciiAndLayoutAndColourPass", "a\tb\r\n\x1b[1;31mc\x1b[0m", "a\tb\r\n\x1b[1;31mc\x1b[0m"},
    {"Accents",
     "Gr\xC3\xBC\xC3\x9F"
     "e",
     "Gr<U+00FC><U+00DF>e"},
    // U+015D and U+015B are C5 9D and C5 9B: OSC and CSI to an 8-bit terminal.
    {"C1BytesInsideCharacters",
     "\xC5\x9D"
     "0;PWN8\xC5\x9C \xC5\x9B"
     "2J",
     "<U+015D>0;PWN8<U+015C> <U+015B>2J"},
    {"EveryLength", "\xC2\xA0\xE3\x81\x93\xEF\xBF\xBD\xF0\x9F\x99\x82\xF4\x8F\xBF\xBF",
     "<U+00A0><U+3053><U+FFFD><U+1F642><U+10FFFF>"},
    {"ControlsAsTheirCodes", std::string_view("\x00\x07\x1b]0;t\x7f\xC2\x85\xC2\x9B", 12),
     "<U+0000><U+0007><U+001B>]0;t<U+007F><U+0085><U+009B>"},
    {"PicturesSentAsText", ESC DEL, "<U+241B><U+2421>"},
    {"NotUtf8", "a\xFF\xC3", "a\\xff\\xc3"},
};

// A fixture of its own, because an instantiation runs every TEST_P of its fixture: with a shared
// one, each table would also run in the other's mode.
class ForAsciiTerminal : public testing::TestWithParam<Case> {};

TEST_P(ForAsciiTerminal, ShowsEverythingOutsideAsciiByItsCode) {
    const std::string shown = shown_on(ascii_terminal, GetParam().text);
    EXPECT_EQ(shown, GetParam().shown);
    // Where char is signed, a byte such as C3 is negative and would pass as less than 0x80 without
    // the cast.
    for (const char byte : shown) EXPECT_LT(static_cast<unsigned char>(byte), 0x80) << shown;
}

INSTANTIATE_TEST_SUITE_P(Cases, ForAsciiTerminal, testing::ValuesIn(ascii_cases), CaseName{});

TEST(ForAsciiTerminalText, KeepsEveryCharacterRecoverable) {
    // Every character up to U+07FF, some of each longer UTF-8 form, and colour between them.
    std::string text = "\x1b[31m";
    // In this ascending order "<" is followed by "=", so the text never holds the "<U+" that
    // text_from_code_points would take for a code. ESC is followed by 1C, so it starts no colour
    // and must come back from its code.
    for (char32_t scalar = 0; scalar < 0x800; ++scalar) text += utf8_of(scalar);
    // These include both sides of the surrogate gap (D7FF and E000), the step from three bytes to
    // four (FFFF and 10000) and the last scalar value. 2400 and 241B are the pictures of NUL and
    // ESC, which must not be confused with the controls themselves.
    for (const char32_t scalar : {0x800U, 0x2400U, 0x241BU, 0xD7FFU, 0xE000U, 0xFEFFU, 0xFFFDU,
                                  0xFFFFU, 0x10000U, 0x1F642U, 0x10FFFFU}) {
        text += utf8_of(scalar);
    }
    text += "\x1b[0m";
    const std::string shown = shown_on(ascii_terminal, text);
    EXPECT_EQ(text_from_code_points(shown), text);
    // ASSERT stops at the first wrong byte; EXPECT could report thousands of them.
    for (const char byte : shown) ASSERT_LT(static_cast<unsigned char>(byte), 0x80);
}

// Layout still passes on such a console; only the ESC of each colour sequence turns into its
// picture.
TEST(ForConsoleWithoutEscapes, ShowsColourAsTheOtherControls) {
    EXPECT_EQ(shown_on(console_without_escapes, "\x1b[31mred\x1b[0m\tok\r\n"),
              ESC "[31mred" ESC "[0m\tok\r\n");
}

// Texts shown one after another on one terminal, the label the client's own.
struct ResetCase {
    const char* name;
    // They share one TerminalState, so a colour left on by one text is still owed a reset in the
    // next.
    std::vector<std::string_view> texts;
    std::string_view shown;  // all the texts as shown, one after another
    TerminalMode mode;
    bool reset_owed;  // at the end
};

void PrintTo(const ResetCase& c, std::ostream* out) { *out << c.name; }

#define RESET "\x1b[0m"

// A colour that passes leaves a reset owed, which is paid just before the next label. In "L:
// \x1b[1mbold" no label follows the colour, so the debt is carried over and the next text starts
// with the reset. "\x1b[0m" and "\x1b[m" clear the debt, but "\x1b[0;7m" sets an attribute after
// its 0 and so counts as a colour. A sequence that does not pass as a colour leaves no debt.
const ResetCase reset_cases[] = {
    {"NoColourNoReset", {"L: a\nL: b", "L: c"}, "L: a\nL: bL: c", utf8_terminal, false},
    {"BeforeTheNextLabel",
     {"L: \x1b[8mhidden L: shown"},
     "L: \x1b[8mhidden " RESET "L: shown",
     utf8_terminal,
     false},
    {"OnlyBeforeTheFirstLabelAfterTheColour",
     {"L: \x1b[31;41mx L: y L: z"},
     "L: \x1b[31;41mx " RESET "L: y L: z",
     utf8_terminal,
     false},
    {"OwedAtTheEndOfAText",
     {"L: \x1b[1mbold", "L: next"},
     "L: \x1b[1mbold" RESET "L: next",
     utf8_terminal,
     false},
    {"OwedWhenNoLabelFollows",
     {"L: a\x1b[38:2:1:2:3m"},
     "L: a\x1b[38:2:1:2:3m",
     utf8_terminal,
     true},
    {"AfterEachColourAgain",
     {"L: \x1b[1ma L: \x1b[2mb", "L: c"},
     "L: \x1b[1ma " RESET "L: \x1b[2mb" RESET "L: c",
     utf8_terminal,
     false},
    {"TheServersOwnResetEndsTheDebt",
     {"L: \x1b[31mr\x1b[0m L: \x1b[1mb\x1b[m", "L: c"},
     "L: \x1b[31mr\x1b[0m L: \x1b[1mb\x1b[mL: c",
     utf8_terminal,
     false},
    {"ResetWithMoreIsAColour",
     {"L: \x1b[0;7mx", "L: y"},
     "L: \x1b[0;7mx" RESET "L: y",
     utf8_terminal,
     false},
    {"ColourCutByALabelOwesNothing", {"L: \x1b[3L: 1m"}, "L: " ESC "[3L: 1m", utf8_terminal, false},
    {"LabelTextOnAsciiTerminal",
     {"L: \x1b[31m\xC3\xA9L: x"},
     "L: \x1b[31m<U+00E9>" RESET "L: x",
     ascii_terminal,
     false},
    {"NoColourPassesNoneIsOwed",
     {"L: \x1b[31mx", "L: y"},
     "L: " ESC "[31mxL: y",
     console_without_escapes,
     false},
};

class ColourReset : public testing::TestWithParam<ResetCase> {};

TEST_P(ColourReset, GoesBeforeTheLabelOnceAColourHasPassed) {
    // Made once, outside the loop, since the debt must last from text to text.
    TerminalState state{GetParam().mode, "L: ", false};
    std::string shown;
    for (const std::string_view text : GetParam().texts) {
        std::string storage;
        // Appended while this pass's `storage` still exists, as the result may point into it.
        shown += text_for_terminal(text, storage, state).text;
    }
    EXPECT_EQ(shown, GetParam().shown);
    EXPECT_EQ(state.reset_owed, GetParam().reset_owed);
}

INSTANTIATE_TEST_SUITE_P(Cases, ColourReset, testing::ValuesIn(reset_cases), CaseName{});

TEST(ColourResetText, TellsWhetherAColourPassed) {
    TerminalState state{utf8_terminal, "L: ", false};
    std::string storage;
    // `passed_colour` tells of this one call, while `reset_owed` in the state tells what is left
    // for later texts.
    EXPECT_FALSE(text_for_terminal("L: plain", storage, state).passed_colour);
    // Passed and reset within the text: owed in the middle of it, not at its end.
    EXPECT_TRUE(text_for_terminal("L: \x1b[1mb\x1b[0m", storage, state).passed_colour);
    EXPECT_FALSE(state.reset_owed);
}

// The mode is part of the case here, so one table covers both kinds of terminal.
struct LineCase {
    const char* name;
    TerminalMode mode;
    std::string_view text;
    std::string_view line;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

// Unlike the cases above, layout and colour are shown as well, so the result stays on one line.
// Bytes that are not UTF-8 appear singly: a lone 9B gives "\x9b", while C2 9B is a whole character
// and gives "<U+009B>". C0 AF is an overlong "/", ED A0 80 a surrogate, E2 90 a character cut
// short, and F4 90 80 80 would be U+110000, one past the last.
const LineCase line_cases[] = {
    {"LayoutAndColourShown", utf8_terminal,
     "/tmp/a\nb\tc\r\x1b[31md\xC2\x9B/CoreFxPipe_x: No such file",
     "/tmp/a" LF "b" TAB "c" CR ESC "[31md<U+009B>/CoreFxPipe_x: No such file"},
    {"TextStays", utf8_terminal, "plain \\ text: \xC3\xA9", "plain \\ text: \xC3\xA9"},
    {"BytesNotUtf8", utf8_terminal,
     "/tmp/\x9b"
     "2J\x85\xff",
     "/tmp/\\x9b2J\\x85\\xff"},
    {"CutOverlongAndSurrogate", utf8_terminal, "\xC0\xAF \xED\xA0\x80 \xE2\x90",
     "\\xc0\\xaf \\xed\\xa0\\x80 \\xe2\\x90"},
    {"LongestAndBeyond", utf8_terminal, "\xF4\x8F\xBF\xBF \xF4\x90\x80\x80",
     "\xF4\x8F\xBF\xBF \\xf4\\x90\\x80\\x80"},
    {"AsciiTerminal", ascii_terminal, "/tmp/\xC3\xA9\n\x1b\xC2\x85\x9b: \xE2\x90\x9B",
     "/tmp/<U+00E9><U+000A><U+001B><U+0085>\\x9b: <U+241B>"},
};

class OneLine : public testing::TestWithParam<LineCase> {};

TEST_P(OneLine, IsOneLineOfText) {
    // Takes only the text and the mode: no label and no state carried between calls.
    EXPECT_EQ(text_on_one_line(GetParam().text, GetParam().mode), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Cases, OneLine, testing::ValuesIn(line_cases), CaseName{});

}  // namespace
