/* bench-floor SOCKET: the least any reader can do at 512-byte reads. Connects to the Unix
 * socket, then copies it to standard output with read(512) and write(1) until the stream ends. */

#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    if (argc != 2 || strlen(argv[1]) >= sizeof address.sun_path) {
        fputs("usage: bench-floor SOCKET\n", stderr);
        return 2;
    }
    /* The length is checked above. */
    /* NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.DeprecatedOrUnsafeBufferHandling) */
    memcpy(address.sun_path, argv[1], strlen(argv[1]) + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, (const struct sockaddr*)&address, sizeof address) != 0) {
        perror("bench-floor: connect");
        return 1;
    }
    char buffer[512];
    ssize_t received;
    while ((received = read(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t done = 0; done < received;) {
            const ssize_t written = write(1, buffer + done, (size_t)(received - done));
            if (written < 0) {
                perror("bench-floor: write");
                return 1;
            }
            done += written;
        }
    }
    if (received < 0) {
        perror("bench-floor: read");
        return 1;
    }
    return 0;
}
