#pragma once

#include <string>
#include <string_view>

// Showing untrusted UTF-8 text on a terminal, which acts on the control characters it is given.
// A control is shown instead as a visible form: U+0000-U+001F as the control pictures
// U+2400-U+241F (ESC as U+241B), DEL as U+2421, and U+0080-U+009F, which have no pictures, as
// "<U+0085>". The bytes after a shown ESC are printable and show as themselves.

// The text for a terminal: tabs, line feeds, carriage returns and complete colour sequences
// (ESC '[', digits, ';' and ':', then 'm') pass; every other control is shown. Returns `text`
// itself when nothing in it is shown, else the text built in `shown`.
std::string_view text_for_terminal(std::string_view text, std::string& shown);

// The text with every control shown, tabs and line ends too, so that it stays on one line.
std::string text_on_one_line(std::string_view text);
