#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "last_error_state.h"
#include "pipe_socket_path.h"
#include "windows_api.h"

namespace {

constexpr DWORD supported_flags = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

HANDLE handle_from_fd(int fd) { return reinterpret_cast<HANDLE>(std::intptr_t{fd}); }
int fd_from_handle(HANDLE handle) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

std::string this_host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// A socket that is not one of the standard streams, so that text meant for a closed standard
// output can never reach the server. Returns -1 with errno set on failure.
int open_stream_socket() {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    return moved;
}

// connect() that goes on when a signal interrupts it: the connection then completes on its own,
// and poll() tells when.
int connect_retrying(int fd, const sockaddr_un& address) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    if (errno != EINTR && errno != EINPROGRESS) return -1;
    pollfd waiting = {fd, POLLOUT, 0};
    while (poll(&waiting, 1, -1) < 0) {
        if (errno != EINTR) return -1;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
    if (error == 0) return 0;
    errno = error;
    return -1;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD /*share_mode*/,
                   LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                   DWORD flags_and_attributes, HANDLE template_file) {
    if (file_name == nullptr || security_attributes != nullptr || template_file != nullptr ||
        creation_disposition != OPEN_EXISTING ||
        (desired_access & ~(GENERIC_READ | GENERIC_WRITE)) != 0 ||
        (flags_and_attributes & ~supported_flags) != 0) {
        set_last_error(ERROR_INVALID_PARAMETER,
                       "a pipe opens only as an existing file, with "
                       "read and write access and no other options");
        return INVALID_HANDLE_VALUE;
    }
    const PipeSocketPath socket_path =
        socket_path_for_pipe_path(file_name, std::getenv("TMPDIR"), this_host_name());
    if (socket_path.error != 0) {
        set_last_error(socket_path.error, socket_path.reason);
        return INVALID_HANDLE_VALUE;
    }

    const int fd = open_stream_socket();
    if (fd < 0) {
        set_last_error_from_errno(errno, "socket");
        return INVALID_HANDLE_VALUE;
    }
    if (connect_retrying(fd, socket_address(socket_path.path)) != 0) {
        const int connect_errno = errno;
        close(fd);
        set_last_error_from_errno(connect_errno, socket_path.path);
        return INVALID_HANDLE_VALUE;
    }
    return handle_from_fd(fd);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read,
              LPOVERLAPPED overlapped) {
    if (bytes_read == nullptr || overlapped != nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER, "a pipe reads only synchronously, with a count");
        return FALSE;
    }
    *bytes_read = 0;
    if (bytes_to_read == 0) return TRUE;

    ssize_t received = 0;
    do {
        received = read(fd_from_handle(file), buffer, bytes_to_read);
    } while (received < 0 && errno == EINTR);

    if (received > 0) {
        *bytes_read = static_cast<DWORD>(received);
        return TRUE;
    }
    if (received == 0) {
        set_last_error(ERROR_BROKEN_PIPE, "the server closed its end of the pipe");
    } else {
        set_last_error_from_errno(errno);
    }
    return FALSE;
}
