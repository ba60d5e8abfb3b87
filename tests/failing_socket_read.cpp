// Preloaded into pipe-client by a test: the second read from a socket fails with EIO, a read
// error other than the server closing its end. The socket layer reads with recv().

#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>

extern "C" ssize_t recv(int fd, void* buffer, size_t size, int flags) {
    using ReceiveFunction = ssize_t (*)(int, void*, size_t, int);
    static const auto real_recv = reinterpret_cast<ReceiveFunction>(dlsym(RTLD_NEXT, "recv"));
    static int socket_reads = 0;
    if (++socket_reads == 2) {
        errno = EIO;
        return -1;
    }
    return real_recv(fd, buffer, size, flags);
}
