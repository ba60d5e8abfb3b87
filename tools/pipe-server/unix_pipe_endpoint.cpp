/*
 * Provides the pipe endpoint as a Unix stream socket, bound to the path that
 * socket_path_for_pipe_name derives from the pipe name. The functions share two descriptors, the
 * socket path and the last error text, so a process serves one pipe at a time. create_pipe must
 * come first; accept_client then replaces the listening socket with the connection that the writes
 * use. close_client may also follow create_pipe directly, when no client was taken.
 */
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "pipe_endpoint.h"
#include "pipe_socket_path.h"

namespace {

int listening_fd = -1;
int client_fd = -1;
std::string socket_path;
std::string error_text;

// Reads errno, so it must run before another call can change it.
bool fail(const std::string& what) {
    error_text = what + ": " + std::strerror(errno);  // NOLINT(concurrency-mt-unsafe)
    return false;
}

}  // namespace

bool supply_loopback_link() {
    error_text = "only Windows has one";
    return false;
}

bool create_pipe(const std::string& name, const PipeOptions& options) {
    if (options.message_mode) {
        error_text = "message mode exists only on Windows";
        return false;
    }
    const PipeSocketPath path = socket_path_for_pipe_name(name, std::getenv("TMPDIR"));
    if (path.error != 0) {
        error_text = path.reason;
        return false;
    }
    socket_path = path.path;
    // A client that goes away shows as a failed write, not as a signal that ends the server.
    std::signal(SIGPIPE, SIG_IGN);

    // A socket left by a server that died is in the way; anything else at the path is not ours.
    struct stat existing = {};
    // lstat does not follow a symbolic link, so a link at this path is not taken for a socket. It
    // stays, and bind fails.
    if (lstat(socket_path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) {
        unlink(socket_path.c_str());
    }
    listening_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listening_fd < 0) return fail("socket");
    const sockaddr_un address = socket_address(socket_path);
    if (bind(listening_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail(socket_path);
    }
    // connect() needs write permission on the socket file; root has it whatever the mode.
    if (options.deny_all && chmod(socket_path.c_str(), 0) != 0) return fail(socket_path);
    // Until this call a client is refused, so the mode set above is in place before anyone could
    // connect.
    if (listen(listening_fd, 1) != 0) return fail("listen");
    return true;
}

bool accept_client() {
    do {
        client_fd = accept(listening_fd, nullptr, nullptr);
    } while (client_fd < 0 && errno == EINTR);
    if (client_fd < 0) return fail("accept");
    // Closing the listener shuts out further clients, and removing the file frees the name while
    // the connection goes on.
    close(listening_fd);
    unlink(socket_path.c_str());
    return true;
}

bool write_to_client(std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(client_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail("write");
        }
        // A write may take only part: after 4 of 10 bytes, the loop goes on with the last 6.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

void wait_until_client_has_read() {
#ifdef SIOCOUTQ
    // Linux counts the bytes the client has not read yet.
    int unread = 0;
    while (ioctl(client_fd, SIOCOUTQ, &unread) == 0 && unread > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
#endif
}

bool close_client(bool disconnect) {
    if (disconnect) {
        error_text = "disconnecting a pipe instance exists only on Windows";
        return false;
    }
    // No client was taken, so the socket file that accept_client would have removed is still
    // there.
    if (client_fd < 0) {
        unlink(socket_path.c_str());
        if (close(listening_fd) != 0) return fail("close");
        return true;
    }
    if (close(client_fd) != 0) return fail("close");
    return true;
}

bool read_standard_input(std::span<unsigned char> buffer, std::size_t& bytes_read) {
    ssize_t got = 0;
    do {
        got = read(STDIN_FILENO, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail("standard input");
    bytes_read = static_cast<std::size_t>(got);
    return true;
}

std::string endpoint_error() { return error_text; }
