#include "console_stream.h"

#include <langinfo.h>
#include <poll.h>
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

// False, with errno set, when the wait itself fails.
bool wait_until_writable(int fd) {
    pollfd writable = {fd, POLLOUT, 0};
    int ready = 0;
    while ((ready = poll(&writable, 1, -1)) < 0 && errno == EINTR) {
    }
    return ready > 0;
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

volatile std::sig_atomic_t owed_reset = 0;

// Writes the owed reset only if the terminal takes it at once: a terminal that does not drain
// (a stalled session, output stopped by Ctrl-S) must not hold the end of the run. Safe in a
// signal handler.
void write_owed_reset_if_it_goes_at_once() {
    if (owed_reset == 0) return;
    pollfd output = {STDOUT_FILENO, POLLOUT, 0};
    if (poll(&output, 1, 0) != 1 || (output.revents & POLLOUT) == 0) return;
    const auto size = static_cast<ssize_t>(colour_reset.size());
    if (write(STDOUT_FILENO, colour_reset.data(), colour_reset.size()) == size) owed_reset = 0;
}

struct sigaction action_of(void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    return action;
}

// Writes the owed reset and ends the process as the signal would have, with its status and its
// core dump policy: the handler is the signal's only once, so the signal raised again is taken as
// by default.
extern "C" void reset_colour_and_end(int signal_number) {
    write_owed_reset_if_it_goes_at_once();
    static_cast<void>(std::raise(signal_number));
}

// Ctrl-Z: the terminal gets its default colours back before the shell's prompt, then the client
// stops as by default. Once it goes on, the handler is the signal's again.
extern "C" void reset_colour_and_stop(int /*signal_number*/) {
    const int saved_errno = errno;
    write_owed_reset_if_it_goes_at_once();
    const struct sigaction by_default = action_of(SIG_DFL, 0);
    sigaction(SIGTSTP, &by_default, nullptr);
    // Blocked while its handler runs, the signal raised again stops the client once unblocked.
    static_cast<void>(std::raise(SIGTSTP));
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    const struct sigaction again = action_of(reset_colour_and_stop, SA_RESTART);
    sigaction(SIGTSTP, &again, nullptr);
    errno = saved_errno;
}

void handle(int signal_number, const struct sigaction& action) {
    struct sigaction current {};
    // A signal ignored by whoever started the client stays ignored.
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

bool write_standard_stream(StandardStream stream, std::string_view text) {
    const int fd = stream_fd(stream);
    // Goes on after partial writes and interruptions, and waits while a stream that whoever
    // started the client left non-blocking is full.
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written >= 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
        } else if (errno != EINTR &&
                   !((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_writable(fd))) {
            set_last_error_from_errno(errno);
            return false;
        }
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
            // SA_RESETHAND is the top bit of a field that is an int.
            const struct sigaction end =
                action_of(reset_colour_and_end, static_cast<int>(SA_RESETHAND));
            for (const int signal_number : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
                handle(signal_number, end);
            }
            handle(SIGTSTP, action_of(reset_colour_and_stop, SA_RESTART));
            return true;
        }();
    }
    owed_reset = owed ? 1 : 0;
}

bool colour_reset_owed() { return owed_reset != 0; }

std::string_view line_end() { return "\n"; }
