#pragma once

#include <string>
#include <string_view>

// Showing untrusted UTF-8 text on a terminal, which acts on the control characters it is given.
// A control is shown instead as a visible form: U+0000-U+001F as the control pictures
// U+2400-U+241F (ESC as U+241B), DEL as U+2421, and U+0080-U+009F, which have no pictures, as
// "<U+0085>". The bytes after a shown ESC are printable and show as themselves.
//
// A terminal whose character set is not UTF-8 reads the bytes 0x80-0x9F of UTF-8 text as C1
// controls, so it is given ASCII alone: every character outside ASCII shows as "<U+00E9>"
// ("<U+1F642>" above U+FFFF), every control as "<U+001B>", and a byte that is not part of valid
// UTF-8 as "\xff".

// What a terminal (or console window) is given as it is.
struct TerminalMode {
    bool reads_utf8 = true;    // else only ASCII reaches it
    bool takes_colour = true;  // whether colour sequences pass
};

// Sets the default colours and attributes again.
inline constexpr std::string_view colour_reset = "\x1b[0m";

// A terminal and what the text shown on it so far has left it with. Colour that the text sets
// stays until the default is set again: `colour_reset` goes before each `label` while it is owed.
struct TerminalState {
    TerminalMode mode;
    std::string_view label;   // the client's own text, which the server's colour must not reach
    bool reset_owed = false;  // a colour other than the default has passed since the last reset
};

struct ShownText {
    std::string_view text;
    bool passed_colour = false;  // whether a colour sequence passed in it
};

// The text for the terminal of `state`: tabs, line feeds, carriage returns and, where the
// terminal takes colour, complete colour sequences (ESC '[', digits, ';' and ':', then 'm') pass;
// every other control is shown. `text` is valid UTF-8. The text is `text` itself when nothing in
// it changes, else the text built in `shown`; `state` then tells whether a reset is owed.
ShownText text_for_terminal(std::string_view text, std::string& shown, TerminalState& state);

// The text with every control shown, tabs and line ends too, so that it stays on one line, and
// every byte that is not part of valid UTF-8 as "\xff", so that it is text.
std::string text_on_one_line(std::string_view text, TerminalMode mode = {});
