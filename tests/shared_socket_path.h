#pragma once

// The socket path that a client with TMPDIR unset or empty uses is shared by every process on the
// machine. The tests that need it take turns through a lock file beside it and fail, rather than
// skip, when something else still listens there: a skip would pass a client that looks elsewhere.

#include <string>
#include <string_view>

inline constexpr std::string_view shared_socket_path = "/tmp/CoreFxPipe_felvarin8";

// Holds an exclusive lock on the file beside the shared socket path while it lives, taken within a
// bounded wait, and then waits a while for the path to be free of a listening server.
class SharedPathLock {
  public:
    SharedPathLock();
    ~SharedPathLock();
    SharedPathLock(const SharedPathLock&) = delete;
    SharedPathLock& operator=(const SharedPathLock&) = delete;

    // Empty when the lock is held and no server listens at the path; else why not.
    const std::string& failure() const { return failure_; }

  private:
    int fd_;
    std::string failure_;
};
