/* bench-batched-floor SOCKET: the least a reader can do at 512-byte reads that writes only when
 * it would otherwise wait. Connects to the Unix socket and reads 512 bytes at a time without
 * waiting, gathering what it reads; it writes what it holds before it would wait for more, when
 * it holds 64 KiB, and at the end of the stream. */

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum { read_bytes = 512, held_capacity = 64 * 1024 };

static int write_all(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(1, data, size);
        if (written < 0) {
            perror("bench-batched-floor: write");
            return -1;
        }
        data += written;
        size -= (size_t)written;
    }
    return 0;
}

int main(int argc, char** argv) {
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    if (argc != 2 || strlen(argv[1]) >= sizeof address.sun_path) {
        fputs("usage: bench-batched-floor SOCKET\n", stderr);
        return 2;
    }
    /* The length is checked above. */
    /* NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.DeprecatedOrUnsafeBufferHandling) */
    memcpy(address.sun_path, argv[1], strlen(argv[1]) + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, (const struct sockaddr*)&address, sizeof address) != 0) {
        perror("bench-batched-floor: connect");
        return 1;
    }
    static char held[held_capacity];
    size_t held_bytes = 0;
    /* Nothing is held at first and after each write, so the read may wait: that delays nothing. */
    int read_flags = 0;
    for (;;) {
        const ssize_t received = recv(fd, held + held_bytes, read_bytes, read_flags);
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (write_all(held, held_bytes) != 0) return 1;
            held_bytes = 0;
            read_flags = 0;
            continue;
        }
        if (received < 0) {
            perror("bench-batched-floor: read");
            return 1;
        }
        if (received == 0) break;
        held_bytes += (size_t)received;
        read_flags = MSG_DONTWAIT;
        if (held_capacity - held_bytes < read_bytes) {
            if (write_all(held, held_bytes) != 0) return 1;
            held_bytes = 0;
            read_flags = 0;
        }
    }
    return write_all(held, held_bytes) != 0 ? 1 : 0;
}
