#pragma once

#include <string_view>

// Writing to the console: standard output and standard error.
// The text is UTF-8 and reaches the console whole and at once: nothing is held back in a buffer.

// Writes `text` to standard output. When it cannot be written, reports why on standard error and
// returns false.
bool write_output(std::string_view text);

// Writes `text` and the platform's line end to standard output.
bool write_output_line(std::string_view text);

// The label of the client's own that starts each piece of received text: on a terminal, colour
// that the server's text has set ends before it, and before the run ends.
void set_message_label(std::string_view label);

// Writes "pipe-client: WHAT: REASON" as one line to standard error.
void report_error(std::string_view what, std::string_view reason);
