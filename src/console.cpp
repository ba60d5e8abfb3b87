#include "console.h"

#include <string>

#include "console_stream.h"
#include "last_error.h"

bool write_output(std::string_view text) {
    if (write_standard_stream(StandardStream::output, text)) return true;
    report_error("cannot write to standard output", last_error_reason());
    return false;
}

bool write_output_line(std::string_view text) {
    return write_output(std::string(text) + std::string(line_end()));
}

void report_error(std::string_view what, std::string_view reason) {
    std::string line = "pipe-client: ";
    line += what;
    line += ": ";
    line += reason;
    line += line_end();
    // Nowhere is left to tell of a failure to write this line.
    static_cast<void>(write_standard_stream(StandardStream::error, line));
}
