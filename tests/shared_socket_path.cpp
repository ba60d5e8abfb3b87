#include "shared_socket_path.h"

#include <fcntl.h>
#include <sys/file.h>

#include <fstream>
#include <sstream>
#include <string>

#include "child_process.h"

bool is_listening(std::string_view path) {
    constexpr std::string_view listening_flags = "00010000";
    std::ifstream table("/proc/net/unix");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string number, references, protocol, flags, type, state, inode, socket_path;
        fields >> number >> references >> protocol >> flags >> type >> state >> inode >>
            socket_path;
        if (socket_path == path && flags == listening_flags) return true;
    }
    return false;
}

SharedPathLock::SharedPathLock()
    : fd_(open("/tmp/pipe-client-fault-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
}

SharedPathLock::~SharedPathLock() { close_fd(fd_); }
