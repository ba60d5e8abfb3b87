#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "child_process.h"

extern char** environ;

namespace {

[[noreturn]] void abort_with(const std::string& what) {
    std::fprintf(stderr, "test harness: %s: %s\n", what.c_str(), std::strerror(errno));
    std::abort();
}

void make_pipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) abort_with("pipe");
}

int milliseconds_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

ExitStatus status_from_wait(int wait_status) {
    if (WIFEXITED(wait_status)) return {true, WEXITSTATUS(wait_status)};
    return {true, 128 + WTERMSIG(wait_status)};
}

// Every child starts in a process group of its own, so that it ends together with whatever it
// started. A watcher process, started with the first child, ends the groups that outlive this
// program, however it ends: CTest kills a test program at its time limit with SIGKILL, which no
// handler sees. The watcher reads the groups from a pipe whose only write end is this program's,
// so the end of that pipe is the end of this program. A group's id is sent when its child starts,
// and its negation once the child is reaped and its group killed.
class GroupWatcher {
  public:
    void started(pid_t group) { send(group); }

    void ended(pid_t group) {
        kill(-group, SIGKILL);
        send(-group);
    }

  private:
    static constexpr std::size_t max_groups = 4096;

    void send(pid_t message) {
        std::call_once(started_, [this] { start(); });
        // One message is less than PIPE_BUF, so it is written whole. A watcher gone (killed
        // alone) loses the messages; the write fails instead of raising SIGPIPE.
        while (write(to_watcher_, &message, sizeof message) < 0 && errno == EINTR) {
        }
    }

    void start() {
        signal(SIGPIPE, SIG_IGN);
        int fds[2];
        make_pipe(fds);
        const pid_t watcher = fork();
        if (watcher < 0) abort_with("fork");
        if (watcher == 0) watch(fds[0]);
        close(fds[0]);
        to_watcher_ = fds[1];
    }

    // Runs in the forked watcher: only calls that are safe after fork() in a program with
    // threads, and no allocation.
    [[noreturn]] static void watch(int from_program) {
        // Out of the program's process group, so that a signal to that whole group (a terminal's
        // Ctrl-C, timeout(1)) leaves the watcher to clean up after the program.
        setpgid(0, 0);
        // It holds no descriptor of the program's but the pipe's read end, here fd 3, so that no
        // stream the program's tests wait on stays open in it.
        if (from_program != 3) dup2(from_program, 3);
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
#ifdef __linux__
        close_range(4, ~0U, 0);
#else
        for (int fd = 4, last = getdtablesize(); fd < last; ++fd) close(fd);
#endif
        static pid_t groups[max_groups];
        pid_t message = 0;
        for (;;) {
            const ssize_t got = read(3, &message, sizeof message);
            if (got < 0 && errno == EINTR) continue;
            if (got != sizeof message) break;
            const pid_t wanted = message > 0 ? 0 : -message;
            for (pid_t& slot : groups) {
                if (slot == wanted) {
                    slot = message > 0 ? message : 0;
                    break;
                }
            }
        }
        for (const pid_t group : groups) {
            if (group > 0) kill(-group, SIGKILL);
        }
        _exit(0);
    }

    std::once_flag started_;
    int to_watcher_ = -1;
};

GroupWatcher group_watcher;

}  // namespace

namespace {

ChildProcess spawn(const std::vector<std::string>& argv, const EnvironmentChanges& environment,
                   bool non_blocking_output) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> environment_text;
    for (const auto& [name, value] : variables) environment_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& text : environment_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = argv;
    std::vector<char*> args;
    for (std::string& argument : arguments) args.push_back(argument.data());
    args.push_back(nullptr);

    int input[2];
    int output[2];
    int error[2];
    make_pipe(input);
    make_pipe(output);
    make_pipe(error);
    if (non_blocking_output) {
        fcntl(output[1], F_SETFL, O_NONBLOCK);
        fcntl(error[1], F_SETFL, O_NONBLOCK);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
    // The child starts with the signals' default actions, whatever the test runner set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all_signals;
    sigfillset(&all_signals);
    posix_spawnattr_setsigdefault(&attributes, &all_signals);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    ChildProcess child;
    const int result =
        posix_spawn(&child.pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(input[0]);
    close(output[1]);
    close(error[1]);
    if (result != 0) {
        errno = result;
        abort_with("cannot start " + argv[0]);
    }
    group_watcher.started(child.pid);
    child.stdin_fd = input[1];
    child.stdout_fd = output[0];
    child.stderr_fd = error[0];
    return child;
}

}  // namespace

ChildProcess start_process(const std::vector<std::string>& argv,
                           const EnvironmentChanges& environment) {
    return spawn(argv, environment, false);
}

ChildProcess start_process_with_non_blocking_output(const std::vector<std::string>& argv,
                                                    const EnvironmentChanges& environment) {
    return spawn(argv, environment, true);
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool write_input(ChildProcess& child, std::string_view bytes) {
    // A reader gone fails the write instead of ending the runner.
    signal(SIGPIPE, SIG_IGN);
    while (!bytes.empty()) {
        const ssize_t written = write(child.stdin_fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool read_at_least(int fd, std::string& text, std::size_t expected_size,
                   Clock::time_point deadline) {
    char buffer[65536];
    while (text.size() < expected_size) {
        pollfd waiting = {fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

FinishedProcess finish_process(ChildProcess& child, Clock::time_point deadline,
                               std::string already_read_output) {
    FinishedProcess finished;
    finished.standard_output = std::move(already_read_output);
    char buffer[65536];
    while (child.stdout_fd >= 0 || child.stderr_fd >= 0) {
        pollfd waiting[2] = {{child.stdout_fd, POLLIN, 0}, {child.stderr_fd, POLLIN, 0}};
        const int ready = poll(waiting, 2, milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (waiting[i].revents == 0) continue;
            int& fd = i == 0 ? child.stdout_fd : child.stderr_fd;
            std::string& text = i == 0 ? finished.standard_output : finished.standard_error;
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close_fd(fd);
            }
        }
    }
    finished.status = wait_for_exit(child, deadline);
    close_fd(child.stdout_fd);
    close_fd(child.stderr_fd);
    close_fd(child.stdin_fd);
    return finished;
}

ExitStatus wait_for_exit(ChildProcess& child, Clock::time_point deadline) {
    if (child.pid < 0) return {};
    bool killed = false;
    for (;;) {
        // Peeks without reaping: until the child is reaped, its group's id is nobody else's.
        siginfo_t info = {};
        const int result =
            waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (result < 0 && errno != EINTR) abort_with("waitid");
        if (result == 0 && info.si_pid == child.pid) break;
        if (Clock::now() >= deadline) {
            kill(-child.pid, SIGKILL);
            killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Whatever the child started and left behind ends with it.
    group_watcher.ended(child.pid);
    int wait_status = 0;
    while (waitpid(child.pid, &wait_status, 0) < 0) {
        if (errno != EINTR) abort_with("waitpid");
    }
    child.pid = -1;
    if (killed) return {};
    return status_from_wait(wait_status);
}

bool is_running(const ChildProcess& child) {
    // Peeks without reaping, so that wait_for_exit() still sees the status.
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pipe-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort_with("mkdtemp");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
