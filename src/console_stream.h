#pragma once

#include <string_view>

// What each platform provides for console.cpp: writing to its standard streams, and telling
// whether one is a terminal (or a console window).

enum class StandardStream { output, error };

// Writes all of UTF-8 `text` to `stream` at once. On failure returns false; last_error_reason()
// then says why.
bool write_standard_stream(StandardStream stream, std::string_view text);

bool is_terminal(StandardStream stream);

// The end of a line of text on this platform.
std::string_view line_end();
