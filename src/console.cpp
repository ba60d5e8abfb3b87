#include "console.h"

#include <string>

#include "console_stream.h"
#include "last_error.h"
#include "terminal_text.h"

namespace {

bool write_output_as_it_is(std::string_view text) {
    if (write_standard_stream(StandardStream::output, text)) return true;
    report_error("cannot write to standard output", last_error_reason());
    return false;
}

}  // namespace

bool write_output(std::string_view text) {
    // A terminal acts on the controls it is given, and the server's text may be shown there but
    // never command it. A file or a pipe gets every byte as it is.
    static const bool to_terminal = is_terminal(StandardStream::output);
    if (!to_terminal) return write_output_as_it_is(text);
    std::string shown;
    return write_output_as_it_is(text_for_terminal(text, shown));
}

bool write_output_line(std::string_view text) {
    return write_output(std::string(text) + std::string(line_end()));
}

void report_error(std::string_view what, std::string_view reason) {
    // A path or a reason may hold any character: the line stays one line, and inert.
    std::string line = "pipe-client: ";
    line += text_on_one_line(what);
    line += ": ";
    line += text_on_one_line(reason);
    line += line_end();
    // Nowhere is left to tell of a failure to write this line.
    static_cast<void>(write_standard_stream(StandardStream::error, line));
}
