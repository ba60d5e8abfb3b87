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

}  // namespace

ChildProcess start_process(const std::vector<std::string>& argv,
                           const EnvironmentChanges& environment) {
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
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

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
    child.stdin_fd = input[1];
    child.stdout_fd = output[0];
    child.stderr_fd = error[0];
    return child;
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
    int wait_status = 0;
    for (;;) {
        const pid_t done = waitpid(child.pid, &wait_status, WNOHANG);
        if (done == child.pid) break;
        if (done < 0 && errno != EINTR) abort_with("waitpid");
        if (Clock::now() >= deadline) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &wait_status, 0);
            child.pid = -1;
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    child.pid = -1;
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
