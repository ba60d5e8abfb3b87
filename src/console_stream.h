#pragma once

#include <optional>
#include <string_view>

#include "terminal_text.h"

// What each platform provides for console.cpp: writing to its standard streams, telling whether
// one is a terminal (or a console window) and what that takes, and the colour reset owed to the
// terminal of standard output when a signal ends the run.

enum class StandardStream { output, error };

// Writes all of UTF-8 `text` to `stream` at once. On failure returns false; last_error_reason()
// then says why.
bool write_standard_stream(StandardStream stream, std::string_view text);

// What the terminal or console window of `stream` takes; nullopt when the stream is neither.
std::optional<TerminalMode> terminal_mode(StandardStream stream);

// While a reset is owed, an end of the run by SIGINT or SIGTERM (on Windows by Ctrl+C, Ctrl+Break
// or the console closing) writes `colour_reset` to standard output first.
void set_colour_reset_owed(bool owed);

// The end of a line of text on this platform.
std::string_view line_end();
