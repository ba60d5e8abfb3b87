#include "console_stream.h"

#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <string>

#include "last_error_state.h"

namespace {

int stream_fd(StandardStream stream) {
    return stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
}

// Whether the user's locale, which tells what their terminal reads, has UTF-8 as its character
// set. The client's own locale is left as it was.
bool locale_reads_utf8() {
    const char* const current = std::setlocale(LC_CTYPE, nullptr);
    const std::string own = current != nullptr ? current : "C";
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    }
    std::setlocale(LC_CTYPE, own.c_str());
    return utf8;
}

volatile std::sig_atomic_t colour_reset_owed = 0;

// Writes the owed reset and ends the process as the signal would have: the handler is the
// signal's only once, so the signal raised again is taken as by default.
extern "C" void reset_colour_and_end(int signal_number) {
    if (colour_reset_owed != 0) {
        // Nothing is left to do if the write fails: the process ends either way.
        [[maybe_unused]] const ssize_t written =
            write(STDOUT_FILENO, colour_reset.data(), colour_reset.size());
    }
    static_cast<void>(std::raise(signal_number));
}

void reset_colour_on(int signal_number) {
    struct sigaction action {};
    // A signal ignored by whoever started the client stays ignored.
    if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) return;
    action = {};
    action.sa_handler = reset_colour_and_end;
    // SA_RESETHAND is the top bit of a field that is an int.
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

bool write_standard_stream(StandardStream stream, std::string_view text) {
    const int fd = stream_fd(stream);
    // Goes on after partial writes and interruptions.
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            set_last_error_from_errno(errno);
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::optional<TerminalMode> terminal_mode(StandardStream stream) {
    if (isatty(stream_fd(stream)) != 1) return std::nullopt;
    static const bool reads_utf8 = locale_reads_utf8();
    return TerminalMode{reads_utf8, true};
}

void set_colour_reset_owed(bool owed) {
    if (owed) {
        [[maybe_unused]] static const bool handlers_set = [] {
            reset_colour_on(SIGINT);
            reset_colour_on(SIGTERM);
            return true;
        }();
    }
    colour_reset_owed = owed ? 1 : 0;
}

std::string_view line_end() { return "\n"; }
