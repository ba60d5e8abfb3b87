#pragma once

// The socket path that a client with TMPDIR unset or empty uses is shared by every test process
// on the machine: the tests that need it take turns through a lock.

#include <string_view>

inline constexpr std::string_view shared_socket_path = "/tmp/CoreFxPipe_felvarin8";

// Whether a server listens at `path` now, as the kernel's table of Unix sockets tells, without
// connecting to it.
bool is_listening(std::string_view path);

// Holds an exclusive lock on a file while it lives: test processes that use the shared socket
// path take turns.
class SharedPathLock {
  public:
    SharedPathLock();
    ~SharedPathLock();
    SharedPathLock(const SharedPathLock&) = delete;
    SharedPathLock& operator=(const SharedPathLock&) = delete;

  private:
    int fd_;
};
