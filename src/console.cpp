#include "console.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "console_stream.h"
#include "last_error.h"
#include "terminal_text.h"

namespace {

// Standard output's terminal and the colour it is left with, or nullptr when it is not one. What
// the stream is stays the same for the run: asked once, not for every write. A stop by Ctrl-Z
// writes the owed reset itself.
TerminalState* output_terminal() {
    static const std::optional<TerminalMode> mode = terminal_mode(StandardStream::output);
    static TerminalState terminal{mode.value_or(TerminalMode{}), {}, false};
    if (!mode) return nullptr;
    terminal.reset_owed = colour_reset_owed();
    return &terminal;
}

// Gives the terminal the default colours back, if the server's text has left it others.
void write_owed_colour_reset() {
    TerminalState* const terminal = output_terminal();
    if (terminal == nullptr || !terminal->reset_owed) return;
    // A terminal that cannot be written to any more keeps what it has.
    if (!write_standard_stream(StandardStream::output, colour_reset)) return;
    terminal->reset_owed = false;
    set_colour_reset_owed(false);
}

bool write_output_as_it_is(std::string_view text) {
    if (write_standard_stream(StandardStream::output, text)) return true;
    report_error("cannot write to standard output", last_error_reason());
    return false;
}

}  // namespace

bool write_output(std::string_view text) {
    // A terminal acts on the controls it is given, and the server's text may be shown there but
    // never command it. A file or a pipe gets every byte as it is.
    TerminalState* const terminal = output_terminal();
    if (terminal == nullptr) return write_output_as_it_is(text);
    const bool reset_was_owed = terminal->reset_owed;
    std::string storage;
    const ShownText shown = text_for_terminal(text, storage, *terminal);
    // A signal may end the run in the middle of the write: the reset is owed from before it.
    if (reset_was_owed || shown.passed_colour) {
        [[maybe_unused]] static const bool reset_at_exit =
            std::atexit(write_owed_colour_reset) == 0;
        set_colour_reset_owed(true);
    }
    const bool written = write_output_as_it_is(shown.text);
    set_colour_reset_owed(terminal->reset_owed);
    return written;
}

bool write_output_line(std::string_view text) {
    return write_output(std::string(text) + std::string(line_end()));
}

void set_message_label(std::string_view label) {
    TerminalState* const terminal = output_terminal();
    if (terminal != nullptr) terminal->label = label;
}

void report_error(std::string_view what, std::string_view reason) {
    // The line may go to the same terminal as the output: not in the server's colours.
    write_owed_colour_reset();
    // A path or a reason may hold any byte: the line stays one line of text, and inert.
    static const TerminalMode error_mode =
        terminal_mode(StandardStream::error).value_or(TerminalMode{});
    std::string line = "pipe-client: ";
    line += text_on_one_line(what, error_mode);
    line += ": ";
    line += text_on_one_line(reason, error_mode);
    line += line_end();
    // Nowhere is left to tell of a failure to write this line.
    static_cast<void>(write_standard_stream(StandardStream::error, line));
}
