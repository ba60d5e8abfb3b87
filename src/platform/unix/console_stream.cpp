#include "console_stream.h"

#include <unistd.h>

#include <cerrno>

#include "last_error_state.h"

bool write_standard_stream(StandardStream stream, std::string_view text) {
    const int fd = stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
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

bool is_terminal(StandardStream stream) {
    return isatty(stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

std::string_view line_end() { return "\n"; }
