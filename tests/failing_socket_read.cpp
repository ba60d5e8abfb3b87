// Preloaded into pipe-client by a test: the second read from a socket fails with EIO, a read
// error other than the server closing its end.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    using ReadFunction = ssize_t (*)(int, void*, size_t);
    static const auto real_read = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
    static int socket_reads = 0;
    struct stat status = {};
    if (fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) && ++socket_reads == 2) {
        errno = EIO;
        return -1;
    }
    return real_read(fd, buffer, size);
}
