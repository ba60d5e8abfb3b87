// The real pipe-client against servers that would hold it or command the user's terminal: a
// server whose queue of waiting clients is full, text full of terminal controls shown on a
// pseudo-terminal and redirected, and an error line whose socket path holds controls.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "client_output.h"
#include "program_under_test.h"

namespace {

using namespace std::chrono_literals;

const std::string connect_error = "pipe-client: cannot connect to " + std::string(pipe_path) + ": ";

// Control pictures in UTF-8, as a terminal is shown them.
#define BEL "\xE2\x90\x87"
#define LF "\xE2\x90\x8A"
#define ESC "\xE2\x90\x9B"

// The writes of a server full of terminal controls, one read each, and what a terminal shows.
const std::vector<std::string> hostile_writes = {
    "\\u001b[1;31mred\\u001b[0m\\n\\0",
    "\\u001b]0;title\\u0007\\u001b]52;c;eA==\\u0007\\u001bP1$r\\u001b\\\\\\0",
    "\\u001b[6n\\u001b[c\\u001b[2J\\u009b6n\\u0085\\u007f\\0",
    "\\u001b[3",  // a colour sequence cut by the end of a read
    "1mplain",
};
const std::string hostile_writes_shown =
    label("\x1b[1;31mred\x1b[0m\n") +
    label(ESC "]0;title" BEL ESC "]52;c;eA==" BEL ESC "P1$r" ESC "\\") +
    label(ESC "[6n" ESC "[c" ESC "[2J<U+009B>6n<U+0085>\xE2\x90\xA1") + label(ESC "[3") +
    label("1mplain");
const std::string hostile_writes_sent = label("\x1b[1;31mred\x1b[0m\n") +
                                        label("\x1b]0;title\x07\x1b]52;c;eA==\x07\x1bP1$r\x1b\\") +
                                        label(
                                            "\x1b[6n\x1b[c\x1b[2J\xC2\x9B"
                                            "6n\xC2\x85\x7f") +
                                        label("\x1b[3") + label("1mplain");

// A socket closed when the object goes, whatever the test's outcome.
struct Socket {
    explicit Socket(int flags = 0) : fd(socket(AF_UNIX, SOCK_STREAM | flags, 0)) {}
    ~Socket() {
        if (fd >= 0) close(fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd;
};

class HostileServer : public testing::Test {
  protected:
    // Starts the server and waits until it is ready.
    ChildProcess start_server(const std::vector<std::string>& writes) {
        ChildProcess server = ::start_server(writes, environment);
        EXPECT_TRUE(wait_until_ready(server, deadline)) << "server not ready";
        return server;
    }

    TemporaryFolder folder;
    const EnvironmentChanges environment = {{"TMPDIR", folder.path()}};
    const Clock::time_point deadline = Clock::now() + 30s;
};

TEST_F(HostileServer, FullQueueIsABusyPipeAtOnce) {
    // A listening socket that never accepts, with a backlog of 0, filled with waiting clients.
    const std::string socket_path = folder.path() + "/" + std::string(socket_name);
    const Socket listener;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    const auto* socket_address = reinterpret_cast<const sockaddr*>(&address);
    ASSERT_EQ(bind(listener.fd, socket_address, sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(listen(listener.fd, 0), 0);
    std::vector<std::unique_ptr<Socket>> waiting;
    bool queue_full = false;
    while (!queue_full && waiting.size() < 16) {
        waiting.push_back(std::make_unique<Socket>(SOCK_NONBLOCK));
        queue_full = connect(waiting.back()->fd, socket_address, sizeof address) != 0;
    }
    ASSERT_TRUE(queue_full) << "the queue never filled";

    ChildProcess client = start_client(environment);
    const FinishedProcess finished = finish_process(client, Clock::now() + 1s);
    ASSERT_TRUE(finished.status.exited) << "the client waited on the full queue";
    EXPECT_EQ(finished.status.code, 1);
    EXPECT_EQ(finished.standard_output, connecting_line);
    EXPECT_EQ(finished.standard_error,
              connect_error + socket_path +
                  ": all pipe instances are busy: the server's queue of waiting clients is full\n");
}

// Runs the client with standard output and error on a pseudo-terminal in raw mode, so that what
// it reads back is what the client wrote, and returns all it wrote.
std::string client_output_on_terminal(const std::string& tmpdir, Clock::time_point deadline) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(terminal, 0) << std::strerror(errno);
    EXPECT_EQ(grantpt(terminal), 0);
    EXPECT_EQ(unlockpt(terminal), 0);
    const std::string terminal_name = ptsname(terminal);  // NOLINT(concurrency-mt-unsafe)
    const int user_side = open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(user_side, 0) << std::strerror(errno);
    termios mode{};
    tcgetattr(user_side, &mode);
    cfmakeraw(&mode);
    tcsetattr(user_side, TCSANOW, &mode);

    const std::vector<std::string> client_command = command(target().client);
    std::vector<char*> argv;
    for (const std::string& argument : client_command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t client = fork();
    if (client == 0) {
        setsid();
        dup2(user_side, STDOUT_FILENO);
        dup2(user_side, STDERR_FILENO);
        setenv("TMPDIR", tmpdir.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): the child alone
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(user_side);
    // The terminal's reads end with EIO once the client, its last user, has gone.
    std::string output;
    char buffer[4096];
    while (Clock::now() < deadline) {
        pollfd ready = {terminal, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        const ssize_t size = read(terminal, buffer, sizeof buffer);
        if (size <= 0) break;
        output.append(buffer, static_cast<std::size_t>(size));
    }
    close(terminal);
    int status = 0;
    if (Clock::now() >= deadline) kill(client, SIGKILL);
    waitpid(client, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return output;
}

TEST_F(HostileServer, TerminalIsShownTheControlsAndObeysOnlyColour) {
    ChildProcess server = start_server(hostile_writes);
    EXPECT_EQ(client_output_on_terminal(folder.path(), deadline),
              connecting_line + hostile_writes_shown);
    EXPECT_EQ(finish_process(server, deadline).status.code, 0);
}

TEST_F(HostileServer, RedirectedOutputHasEveryByteAsSent) {
    ChildProcess server = start_server(hostile_writes);
    ChildProcess client = start_client(environment);
    const FinishedProcess finished = finish_process(client, deadline);
    EXPECT_EQ(finished.standard_output, connecting_line + hostile_writes_sent);
    EXPECT_EQ(finished.status.code, 0);
    EXPECT_EQ(finish_process(server, deadline).status.code, 0);
}

TEST_F(HostileServer, ErrorLineStaysOneInertLine) {
    const std::string tmpdir = folder.path() + "/a\nb\x1b]0;x\x07";
    ChildProcess client = start_client({{"TMPDIR", tmpdir}});
    const FinishedProcess finished = finish_process(client, deadline);
    EXPECT_EQ(finished.status.code, 1);
    EXPECT_EQ(finished.standard_error,
              connect_error + folder.path() + "/a" LF "b" ESC "]0;x" BEL "/" +
                  std::string(socket_name) + ": No such file or directory\n");
}

}  // namespace
