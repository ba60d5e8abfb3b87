#include "shared_socket_path.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;

// Other test processes hold the lock for a second or two each; a server started by hand holds the
// path until it is stopped. Both waits fit in a client test's time limit.
constexpr auto lock_wait = 20s;
constexpr auto free_path_wait = 10s;

// Whether a server listens at `path` now, as the kernel's table of Unix sockets tells, without
// connecting to it.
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

// Calls `done` every 50 ms until it returns true or `wait` has passed; returns its last answer.
template <typename Done>
bool poll_until(std::chrono::seconds wait, Done done) {
    const auto deadline = Clock::now() + wait;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

}  // namespace

SharedPathLock::SharedPathLock()
    : fd_(open((std::string(shared_socket_path) + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC,
               0666)) {
    if (fd_ < 0) {
        failure_ = "cannot open the lock file beside " + std::string(shared_socket_path) + ": " +
                   std::strerror(errno);
        return;
    }
    if (!poll_until(lock_wait, [this] { return flock(fd_, LOCK_EX | LOCK_NB) == 0; })) {
        failure_ = "another test process held the lock beside " + std::string(shared_socket_path) +
                   " for " + std::to_string(lock_wait.count()) + " s";
        return;
    }
    if (!poll_until(free_path_wait, [] { return !is_listening(shared_socket_path); })) {
        failure_ = "a server that is not one of these tests listens at " +
                   std::string(shared_socket_path) + ", and did not go within " +
                   std::to_string(free_path_wait.count()) + " s";
    }
}

SharedPathLock::~SharedPathLock() { close_fd(fd_); }
