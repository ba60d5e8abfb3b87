#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Writes all of `text` to `fd`, going on after partial writes and interruptions. Returns 0, or
// the errno of the failure.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace

bool write_output(std::string_view text) {
    const int error = write_all(STDOUT_FILENO, text);
    if (error != 0) {
        report_error("cannot write to standard output",
                     std::strerror(error));  // NOLINT(concurrency-mt-unsafe): one thread
    }
    return error == 0;
}

bool write_output_line(std::string_view text) { return write_output(std::string(text) + '\n'); }

void report_error(std::string_view what, std::string_view reason) {
    std::string line = "pipe-client: ";
    line += what;
    line += ": ";
    line += reason;
    line += '\n';
    // Nowhere is left to tell of a failure to write this line.
    static_cast<void>(write_all(STDERR_FILENO, line));
}
