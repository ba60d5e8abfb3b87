#pragma once

// Starting a program of the tests with pipes to its standard streams, and waiting for it with a
// deadline, so that a hung program fails its test instead of hanging the run.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "environment.h"

using Clock = std::chrono::steady_clock;

// Changes to the test's own environment: a value sets the variable, nullopt removes it.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The streams are C runtime descriptors on every system, so that tests pass them around alike.
struct ChildProcess {
#ifdef _WIN32
    void* process = nullptr;  // the process's handle
#else
    pid_t pid = -1;
#endif
    int stdin_fd = -1;  // the write end of the child's standard input
    int stdout_fd = -1;
    int stderr_fd = -1;
};

// The exit status as a shell shows it: the exit code, or 128 + the signal that ended it. On
// Windows, the process's exit code.
struct ExitStatus {
    bool exited = false;  // false when the deadline passed and the child was killed
    int code = -1;
};

// Starts `argv` (argv[0] a path) with the changes to the environment. Aborts the test run when
// the program cannot be started. No process of the child's outlives the test program: on Unix
// the child leads a process group of its own, killed when the child is reaped and, by a watcher
// process, when the test program ends, even by SIGKILL; on Windows it is in a job that is
// killed when the test program's handle to it closes.
ChildProcess start_process(const std::vector<std::string>& argv,
                           const EnvironmentChanges& environment = {});

#ifndef _WIN32
// As start_process(), with the open files that the child's standard output and error write to
// non-blocking (O_NONBLOCK), as some parents leave them.
ChildProcess start_process_with_non_blocking_output(const std::vector<std::string>& argv,
                                                    const EnvironmentChanges& environment = {});
#endif

// Closes a descriptor if it is open and marks it closed.
void close_fd(int& fd);

// Writes all of `bytes` to the child's standard input. Returns false when the child no longer
// reads it, instead of ending the test run.
bool write_input(ChildProcess& child, std::string_view bytes);

// Reads from `fd` into `text` until `text` holds at least `expected_size` bytes, the stream ends,
// or the deadline passes. Returns false at the end of the stream or at the deadline.
bool read_at_least(int fd, std::string& text, std::size_t expected_size,
                   Clock::time_point deadline);

struct FinishedProcess {
    std::string standard_output;
    std::string standard_error;
    ExitStatus status;
};

// Reads the child's standard output and error until both end, then waits for it. At the deadline
// the child is killed and `status.exited` is false.
FinishedProcess finish_process(ChildProcess& child, Clock::time_point deadline,
                               std::string already_read_output = {});

// Waits for the child to end, killing it at the deadline; then ends what is left of its process
// group.
ExitStatus wait_for_exit(ChildProcess& child, Clock::time_point deadline);

// Whether the child is still running.
bool is_running(const ChildProcess& child);

// A new empty folder, removed with all it holds when the object goes.
class TemporaryFolder {
  public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};
