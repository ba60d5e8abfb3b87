#pragma once

#include <optional>
#include <string_view>

#include "terminal_text.h"

// What each platform provides for console.cpp: writing to its standard streams, telling whether
// one is a terminal (or a console window) and what that takes, and the colour reset owed to the
// terminal of standard output when a signal ends the run.

enum class StandardStream { output, error };

// Writes all of UTF-8 `text` to `stream` at once, waiting while the stream is full. On failure
// returns false; last_error_reason() then says why.
bool write_standard_stream(StandardStream stream, std::string_view text);

// What the terminal or console window of `stream` takes; nullopt when the stream is neither.
std::optional<TerminalMode> terminal_mode(StandardStream stream);

// While a reset is owed, an end of the run by a signal (SIGINT, SIGTERM, SIGQUIT, SIGHUP; on
// Windows Ctrl+C, Ctrl+Break or the console closing) writes `colour_reset` to standard output
// first, where the terminal takes it at once; so does a stop by Ctrl-Z (SIGTSTP), which then
// owes nothing.
void set_colour_reset_owed(bool owed);
bool colour_reset_owed();

std::string_view line_end();
