/* bench-batched-floor SOCKET [READ_BYTES OUTPUT_BYTES INPUT_BYTES]: the least a reader can do
 * that writes only when it would otherwise wait. Connects to the Unix socket and reads without
 * waiting, at most READ_BYTES (512) at a time, gathering what it reads; it writes what it holds
 * before it would wait for more, when it holds 64 KiB, and at the end of the stream.
 *
 * With OUTPUT_BYTES and INPUT_BYTES it writes OUTPUT_BYTES for each INPUT_BYTES it reads instead
 * of the bytes it read, still in writes of at most 64 KiB, and reads no more than those fit: the
 * least a reader can do that writes as much as another one (the client's output volume, which
 * differs from its input's by the text's UTF-8 length and the labels). */

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum { batch_bytes = 64 * 1024 };

static char buffer[batch_bytes];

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

/* Writes SIZE bytes out of the buffer, in writes of at most a batch. */
static int write_out(uint64_t size) {
    while (size > 0) {
        const size_t piece = size < batch_bytes ? (size_t)size : batch_bytes;
        if (write_all(buffer, piece) != 0) return -1;
        size -= piece;
    }
    return 0;
}

/* A count of 1 or more, or 0 when TEXT is none. */
static uint64_t count_argument(const char* text) {
    char* end = NULL;
    errno = 0;
    const unsigned long long value = strtoull(text, &end, 10);
    return (end == text || *end != '\0' || errno != 0) ? 0 : value;
}

int main(int argc, char** argv) {
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    size_t read_bytes = 512;
    uint64_t output_bytes = 1;
    uint64_t input_bytes = 1;
    if (argc == 5) {
        read_bytes = (size_t)count_argument(argv[2]);
        output_bytes = count_argument(argv[3]);
        input_bytes = count_argument(argv[4]);
    }
    if ((argc != 2 && argc != 5) || strlen(argv[1]) >= sizeof address.sun_path || read_bytes == 0 ||
        read_bytes > batch_bytes || output_bytes == 0 || input_bytes == 0) {
        fputs("usage: bench-batched-floor SOCKET [READ_BYTES OUTPUT_BYTES INPUT_BYTES]\n", stderr);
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
    /* The input whose output fills a batch: the one division a read would otherwise take is
     * made once, and once a write. */
    const uint64_t batch_input = (uint64_t)batch_bytes * input_bytes / output_bytes;
    const uint64_t room_per_batch = batch_input > 0 ? batch_input : 1;
    uint64_t read_total = 0;
    uint64_t written_total = 0;
    uint64_t held = 0;  /* bytes read since the last write */
    size_t read_at = 0; /* where the next read lands in the buffer that the writes go out of */
    /* Nothing is held at first and after each write, so the read may wait: that delays nothing. */
    int read_flags = 0;
    for (;;) {
        if (held < room_per_batch) {
            const uint64_t room = room_per_batch - held;
            const size_t size = room < read_bytes ? (size_t)room : read_bytes;
            if (read_at + size > batch_bytes) read_at = 0;
            const ssize_t received = recv(fd, buffer + read_at, size, read_flags);
            if (received == 0) break;
            if (received > 0) {
                held += (uint64_t)received;
                read_at += (size_t)received;
                read_flags = MSG_DONTWAIT;
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                perror("bench-batched-floor: read");
                return 1;
            }
        }
        /* The next read would wait, or the batch is full. */
        read_total += held;
        held = 0;
        const uint64_t owed = read_total * output_bytes / input_bytes - written_total;
        if (write_out(owed) != 0) return 1;
        written_total += owed;
        read_at = 0;
        read_flags = 0;
    }
    read_total += held;
    return write_out(read_total * output_bytes / input_bytes - written_total) != 0 ? 1 : 0;
}
