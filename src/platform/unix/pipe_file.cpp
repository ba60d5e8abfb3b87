#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "last_error_state.h"
#include "pipe_socket_path.h"
#include "windows_api.h"

namespace {

constexpr DWORD supported_flags = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

HANDLE handle_from_fd(int fd) { return reinterpret_cast<HANDLE>(std::intptr_t{fd}); }
// Only for a handle that read_ahead_of() has found.
int fd_from_handle(HANDLE handle) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

// What the layer took off a pipe's socket ahead of the reads: bytes that the next reads return
// first, or the end or error it met, which the next read reports once the bytes are gone. One
// recv() takes what the socket has ready, up to a size of the layer's own, so that a steady stream
// costs one system call for many reads.
struct ReadAhead {
    static constexpr std::size_t capacity = 64 * 1024;
    std::vector<unsigned char> bytes = std::vector<unsigned char>(capacity);
    std::size_t start = 0;
    std::size_t end = 0;
    // What the socket held beyond these bytes when a peek last asked it. Only the layer takes
    // from the socket, so it holds at least this much until the next recv().
    std::size_t left_in_socket = 0;
    std::optional<int> failure;  // 0 for the closed end, else the errno of the failed read
};

// The read-ahead of each pipe that CreateFileW opened and CloseHandle has not closed, by its
// socket.
std::unordered_map<int, ReadAhead>& read_aheads() {
    static std::unordered_map<int, ReadAhead> by_socket;
    return by_socket;
}

// The pipe that read_ahead_of() found last, so that a run that reads one pipe looks it up once,
// not twice a read. Entries stay where they are until CloseHandle erases them, and it forgets the
// one it erases. At first it holds none, so that no handle matches it.
struct LastFound {
    HANDLE handle = nullptr;
    ReadAhead* read_ahead = nullptr;
};
LastFound& last_found() {
    static LastFound last;
    return last;
}

// The socket of a handle that may name one: a value CreateFileW can have given out.
std::optional<int> socket_of_handle(HANDLE handle) {
    const auto value = reinterpret_cast<std::intptr_t>(handle);
    if (value < 0 || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

ReadAhead* find_read_ahead(HANDLE pipe) {
    const std::optional<int> fd = socket_of_handle(pipe);
    const auto found = fd ? read_aheads().find(*fd) : read_aheads().end();
    if (found == read_aheads().end()) {
        set_last_error(ERROR_INVALID_HANDLE, "not a handle of an open pipe");
        return nullptr;
    }
    last_found() = {pipe, &found->second};
    return &found->second;
}

// Every read and peek asks for its pipe's read-ahead: the pipe found last is a comparison away.
ReadAhead* read_ahead_of(HANDLE pipe) {
    const LastFound& last = last_found();
    if (pipe == last.handle && last.read_ahead != nullptr) return last.read_ahead;
    return find_read_ahead(pipe);
}

// recv() that goes on after interruptions.
ssize_t receive(int fd, void* buffer, std::size_t size, int flags) {
    ssize_t received = 0;
    do {
        received = recv(fd, buffer, size, flags);
    } while (received < 0 && errno == EINTR);
    return received;
}

void set_read_failure(int failure) {
    if (failure == 0) {
        set_last_error(ERROR_BROKEN_PIPE, "the server closed its end of the pipe");
    } else {
        set_last_error_from_errno(failure);
    }
}

// Takes what the socket has ready into the empty read-ahead, waiting for the first byte when
// `wait`, and keeps the end or error it meets instead.
void read_ahead(int fd, ReadAhead& ahead, bool wait) {
    const ssize_t received =
        receive(fd, ahead.bytes.data(), ReadAhead::capacity, wait ? 0 : MSG_DONTWAIT);
    ahead.start = 0;
    ahead.end = received > 0 ? static_cast<std::size_t>(received) : 0;
    ahead.left_in_socket = 0;
    if (received == 0) {
        ahead.failure = 0;
    } else if (received < 0 && (wait || (errno != EAGAIN && errno != EWOULDBLOCK))) {
        ahead.failure = errno;
    }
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
    if (fd > STDERR_FILENO) {
        if (fcntl(fd, F_SETFD, FD_CLOEXEC) == 0) return fd;
        const int saved_errno = errno;
        close(fd);
        errno = saved_errno;
        return -1;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // F_DUPFD gives EINVAL where the limit of descriptors leaves none above standard error.
    const int saved_errno = moved < 0 && errno == EINVAL ? EMFILE : errno;
    close(fd);
    errno = saved_errno;
    return moved;
}

// connect() that never waits for the server: a server whose queue of waiting clients is full
// fails it at once (EAGAIN) instead of holding the client. The socket then waits in its reads
// again. Where a system reports a connection as still in progress, the server has taken it, and
// it completes on its own.
int connect_without_waiting(int fd, const sockaddr_un& address) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINTR && errno != EINPROGRESS) return -1;
        pollfd waiting = {fd, POLLOUT, 0};
        while (poll(&waiting, 1, -1) < 0) {
            if (errno != EINTR) return -1;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    return fcntl(fd, F_SETFL, flags);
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
                       "a pipe opens only as an existing file, with read access, "
                       "or read and write access, and no other options");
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
    if (connect_without_waiting(fd, socket_address(socket_path.path)) != 0) {
        const int connect_errno = errno;
        close(fd);
        // A connect() that does not wait meets EAGAIN where the system's text ("Resource
        // temporarily unavailable") would hide what happened.
        if (connect_errno == EAGAIN) {
            set_last_error(ERROR_PIPE_BUSY, socket_path.path +
                                                ": all pipe instances are busy: the server's queue "
                                                "of waiting clients is full");
        } else {
            set_last_error_from_errno(connect_errno, socket_path.path);
        }
        return INVALID_HANDLE_VALUE;
    }
    // The number may be that of a pipe's socket closed other than by CloseHandle: it starts anew.
    read_aheads().insert_or_assign(fd, ReadAhead{});
    return handle_from_fd(fd);
}

BOOL CloseHandle(HANDLE object) {
    if (read_ahead_of(object) == nullptr) return FALSE;
    const int fd = fd_from_handle(object);
    read_aheads().erase(fd);
    last_found() = {};
    if (close(fd) != 0) {
        set_last_error_from_errno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read,
              LPOVERLAPPED overlapped) {
    if (bytes_read == nullptr || overlapped != nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER, "a pipe reads only synchronously, with a count");
        return FALSE;
    }
    *bytes_read = 0;
    ReadAhead* const ahead = read_ahead_of(file);
    if (ahead == nullptr) return FALSE;
    if (bytes_to_read == 0) return TRUE;

    if (ahead->start == ahead->end && !ahead->failure) {
        read_ahead(fd_from_handle(file), *ahead, true);
    }
    if (ahead->start < ahead->end) {
        const std::size_t size = std::min<std::size_t>(bytes_to_read, ahead->end - ahead->start);
        std::memcpy(buffer, ahead->bytes.data() + ahead->start, size);
        ahead->start += size;
        *bytes_read = static_cast<DWORD>(size);
        return TRUE;
    }
    set_read_failure(*ahead->failure);
    ahead->failure.reset();
    return FALSE;
}

BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD buffer_size, LPDWORD bytes_read,
                   LPDWORD total_bytes_available, LPDWORD bytes_left_this_message) {
    if (buffer != nullptr || buffer_size != 0) {
        set_last_error(ERROR_INVALID_PARAMETER, "a pipe is peeked only for the count of its bytes");
        return FALSE;
    }
    ReadAhead* const ahead = read_ahead_of(pipe);
    if (ahead == nullptr) return FALSE;

    // Only an empty read-ahead asks the socket, so that the peeks between reads served from it
    // cost no system call. When the read-ahead fills, the socket is asked what it still holds.
    if (ahead->start == ahead->end && !ahead->failure) {
        const int fd = fd_from_handle(pipe);
        read_ahead(fd, *ahead, false);
        int left_in_socket = 0;
        if (ahead->end == ReadAhead::capacity && ioctl(fd, FIONREAD, &left_in_socket) == 0 &&
            left_in_socket > 0) {
            ahead->left_in_socket = static_cast<std::size_t>(left_in_socket);
        }
    }
    if (ahead->start == ahead->end && ahead->failure) {
        set_read_failure(*ahead->failure);
        return FALSE;
    }
    if (bytes_read != nullptr) *bytes_read = 0;
    if (total_bytes_available != nullptr) {
        *total_bytes_available =
            static_cast<DWORD>(ahead->end - ahead->start + ahead->left_in_socket);
    }
    if (bytes_left_this_message != nullptr) *bytes_left_this_message = 0;
    return TRUE;
}
