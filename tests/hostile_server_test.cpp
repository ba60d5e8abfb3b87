// The real pipe-client against servers that would hold it or command the user's terminal: a
// server whose queue of waiting clients is full; text full of terminal controls, colour left set
// and characters whose UTF-8 holds C1 bytes, shown on a pseudo-terminal in a UTF-8 locale and in
// the C locale, ended by the server or by a signal, and redirected; error lines whose socket
// path holds controls and bytes that are not UTF-8; and a read that fails with colour left set.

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
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "client_output.h"
#include "program_under_test.h"
#include "shown_code_points.h"

namespace {

using namespace std::chrono_literals;

const std::string connect_error = "pipe-client: cannot connect to " + std::string(pipe_path) + ": ";

// Control pictures in UTF-8, as a terminal is shown them.
#define BEL "\xE2\x90\x87"
#define LF "\xE2\x90\x8A"
#define ESC "\xE2\x90\x9B"
#define RESET "\x1b[0m"

constexpr const char* utf8_locale = "C.UTF-8";
constexpr const char* c_locale = "C";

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
const std::string hostile_writes_shown_in_c =
    label("\x1b[1;31mred\x1b[0m\n") +
    label("<U+001B>]0;title<U+0007><U+001B>]52;c;eA==<U+0007><U+001B>P1$r<U+001B>\\") +
    label("<U+001B>[6n<U+001B>[c<U+001B>[2J<U+009B>6n<U+0085><U+007F>") + label("<U+001B>[3") +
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
    ChildProcess start_server(const std::vector<std::string>& arguments) {
        ChildProcess server = ::start_server(arguments, environment);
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

// What the client wrote to a pseudo-terminal, and how it ended.
struct TerminalRun {
    std::string output;
    int wait_status = -1;
};

// Runs the client with standard output and error on a pseudo-terminal in raw mode, so that what
// it reads back is what the client wrote, with the environment changed. With a signal given, the
// client is sent it once its output holds `shown_before_signal`.
// Waits, for a second at most, until `pid` sleeps, as the client does once it waits for the
// server's next bytes: a signal that comes sooner may find it between its write and the step after
// it. Where /proc does not tell, it returns at once.
void wait_until_sleeping(pid_t pid) {
    const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
    for (const Clock::time_point limit = Clock::now() + std::chrono::seconds(1);
         Clock::now() < limit;) {
        std::ifstream stat(stat_path);
        std::string line;
        // The state follows the program's name, which is in parentheses.
        const std::size_t name_end = std::getline(stat, line) ? line.rfind(')') : std::string::npos;
        if (name_end == std::string::npos || name_end + 2 >= line.size()) return;
        if (line[name_end + 2] == 'S') return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TerminalRun run_client_on_terminal(const EnvironmentChanges& environment,
                                   Clock::time_point deadline, int signal_number = 0,
                                   const std::string& shown_before_signal = {}) {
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
        // The child alone changes its environment.
        for (const auto& [name, value] : environment) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
            } else {
                unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
            }
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(user_side);
    // The terminal's reads end with EIO once the client, its last user, has gone.
    TerminalRun run;
    bool signal_due = signal_number != 0;
    char buffer[4096];
    while (Clock::now() < deadline) {
        if (signal_due && run.output.find(shown_before_signal) != std::string::npos) {
            wait_until_sleeping(client);
            kill(client, signal_number);
            signal_due = false;
        }
        pollfd ready = {terminal, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        const ssize_t size = read(terminal, buffer, sizeof buffer);
        if (size <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(size));
    }
    close(terminal);
    if (Clock::now() >= deadline) kill(client, SIGKILL);
    waitpid(client, &run.wait_status, 0);
    EXPECT_FALSE(signal_due) << "never shown: " << shown_before_signal;
    return run;
}

bool exited_with(int wait_status, int code) {
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

// The server's writes, one read each, and what a terminal is shown of them in each locale.
struct TerminalCase {
    const char* name;
    std::vector<std::string> writes;
    std::string shown_in_utf8;
    std::string shown_in_c;
};

const TerminalCase terminal_cases[] = {
    {"ControlsShownOnlyColourObeyed", hostile_writes, hostile_writes_shown,
     hostile_writes_shown_in_c},
    // Conceal and red on red, left set: reset before the next label and before the end.
    {"ColourResetBeforeTheNextLabelAndAtTheEnd",
     {"\\u001b[8mhidden\\0x\\0", "\\u001b[31;41mred"},
     label("\x1b[8mhidden") + RESET + label("x") + label("\x1b[31;41mred") + RESET,
     label("\x1b[8mhidden") + RESET + label("x") + label("\x1b[31;41mred") + RESET},
    // ŝ and ś are C5 9D and C5 9B: OSC and CSI to a terminal that reads 8-bit controls.
    {"CharactersWhoseUtf8HoldsC1Bytes",
     {"\\u015d0;PWN8\\u015c \\u015b2J \\u015b6n \\u015b\\u0107\\0",
      "\\u241b Gr\\u00fc\\u00dfe \\ud83d\\ude42 \\u3053"},
     label("\xC5\x9D"
           "0;PWN8\xC5\x9C \xC5\x9B"
           "2J \xC5\x9B"
           "6n \xC5\x9B\xC4\x87") +
         label("\xE2\x90\x9B Gr\xC3\xBC\xC3\x9F"
               "e \xF0\x9F\x99\x82 \xE3\x81\x93"),
     label("<U+015D>0;PWN8<U+015C> <U+015B>2J <U+015B>6n <U+015B><U+0107>") +
         label("<U+241B> Gr<U+00FC><U+00DF>e <U+1F642> <U+3053>")},
};

struct TerminalTest {
    TerminalCase terminal_case;
    const char* locale;
};

void PrintTo(const TerminalTest& test, std::ostream* out) {
    *out << test.terminal_case.name << " in " << test.locale;
}

std::vector<TerminalTest> terminal_tests() {
    std::vector<TerminalTest> tests;
    for (const char* locale : {utf8_locale, c_locale}) {
        for (const TerminalCase& terminal_case : terminal_cases) {
            tests.push_back({terminal_case, locale});
        }
    }
    return tests;
}

class OnTerminal : public HostileServer, public testing::WithParamInterface<TerminalTest> {};

TEST_P(OnTerminal, ShowsWhatTheTerminalCanReadAndResetsColour) {
    const TerminalCase& terminal_case = GetParam().terminal_case;
    const bool in_c = GetParam().locale == std::string_view(c_locale);
    ChildProcess server = start_server(terminal_case.writes);
    const TerminalRun run = run_client_on_terminal(
        {{"TMPDIR", folder.path()}, {"LC_ALL", GetParam().locale}}, deadline);
    EXPECT_TRUE(exited_with(run.wait_status, 0)) << "status " << run.wait_status;
    EXPECT_EQ(run.output,
              connecting_line + (in_c ? terminal_case.shown_in_c : terminal_case.shown_in_utf8));
    EXPECT_EQ(finish_process(server, deadline).status.code, 0);
    if (!in_c) return;
    // In C nothing outside ASCII reaches the terminal, and every character can be read back from
    // what it shows: the text as sent, but for the client's resets.
    for (const char byte : run.output) {
        ASSERT_LT(static_cast<unsigned char>(byte), 0x80) << "in " << run.output;
    }
    ChildProcess redirect_server = start_server(terminal_case.writes);
    ChildProcess client = start_client(environment);
    const std::string sent = finish_process(client, deadline).standard_output;
    EXPECT_EQ(finish_process(redirect_server, deadline).status.code, 0);
    const auto without_resets = [](std::string text) {
        for (std::size_t at; (at = text.find(RESET)) != std::string::npos;) text.erase(at, 4);
        return text;
    };
    EXPECT_EQ(without_resets(text_from_code_points(run.output)), without_resets(sent));
}

INSTANTIATE_TEST_SUITE_P(Cases, OnTerminal, testing::ValuesIn(terminal_tests()),
                         [](const testing::TestParamInfo<TerminalTest>& info) {
                             return std::string(info.param.terminal_case.name) +
                                    (info.param.locale == std::string_view(c_locale) ? "_C"
                                                                                     : "_Utf8");
                         });

// A server that sends its text and then holds the pipe open, and the client ended by a signal
// while it waits for more.
struct SignalCase {
    const char* name;
    const char* locale;
    int signal_number;
    std::string write;
    std::string shown;  // all the client wrote to the terminal
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

const SignalCase signal_cases[] = {
    {"ConcealResetOnSigint", utf8_locale, SIGINT, "\\u001b[8mhidden",
     label("\x1b[8mhidden") + RESET},
    {"RedOnRedResetOnSigterm", utf8_locale, SIGTERM, "x\\0\\u001b[31;41mred",
     label("x") + label("\x1b[31;41mred") + RESET},
    {"ResetOnSigintInC", c_locale, SIGINT, "\\u001b[8m\\u00e9", label("\x1b[8m<U+00E9>") + RESET},
    {"ResetOnSigtermInC", c_locale, SIGTERM, "\\u001b[7mx", label("\x1b[7mx") + RESET},
    {"NoResetOwedAfterTheServersOwn", utf8_locale, SIGTERM, "\\u001b[1mb\\u001b[0m.",
     label("\x1b[1mb\x1b[0m.")},
    {"NoResetOwedWithoutColour", c_locale, SIGINT, "plain", label("plain")},
};

class EndedBySignal : public HostileServer, public testing::WithParamInterface<SignalCase> {};

TEST_P(EndedBySignal, WritesTheResetOnlyWhenOwedAndEndsAsTheSignalWould) {
    ChildProcess server = start_server({"--hold", GetParam().write});
    const std::string shown = connecting_line + GetParam().shown;
    // The signal comes once all the server's text has shown: all but the reset that the client
    // owes, where it owes one. The server's own reset is part of its text.
    const std::size_t owed_reset_size = shown.ends_with(RESET) ? std::strlen(RESET) : 0;
    const TerminalRun run = run_client_on_terminal(
        {{"TMPDIR", folder.path()}, {"LC_ALL", GetParam().locale}}, deadline,
        GetParam().signal_number, shown.substr(0, shown.size() - owed_reset_size));
    EXPECT_TRUE(WIFSIGNALED(run.wait_status) &&
                WTERMSIG(run.wait_status) == GetParam().signal_number)
        << "status " << run.wait_status;
    EXPECT_EQ(run.output, shown);
    close_fd(server.stdin_fd);
    finish_process(server, deadline);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndedBySignal, testing::ValuesIn(signal_cases), CaseName{});

TEST_F(HostileServer, RedirectedOutputHasEveryByteAsSent) {
    // In the C locale too: a file or a pipe gets the UTF-8 as it is, and no reset.
    std::vector<std::string> writes = hostile_writes;
    writes.insert(writes.end(), {"\\u015b2J \\u00e9\\u001b[8m"});
    ChildProcess server = start_server(writes);
    ChildProcess client = start_client({{"TMPDIR", folder.path()}, {"LC_ALL", c_locale}});
    const FinishedProcess finished = finish_process(client, deadline);
    EXPECT_EQ(finished.standard_output, connecting_line + hostile_writes_sent +
                                            label("\xC5\x9B"
                                                  "2J \xC3\xA9\x1b[8m"));
    EXPECT_EQ(finished.status.code, 0);
    EXPECT_EQ(finish_process(server, deadline).status.code, 0);
}

// A socket folder's name, how the error line shows it, and where the line goes.
struct ErrorLineCase {
    const char* name;
    std::string folder_name;
    bool on_terminal;  // else standard error is a pipe
    const char* locale;
    std::string shown_name;
};

void PrintTo(const ErrorLineCase& c, std::ostream* out) { *out << c.name; }

const ErrorLineCase error_line_cases[] = {
    {"ControlsOnAPipe", "a\nb\x1b]0;x\x07", false, utf8_locale, "a" LF "b" ESC "]0;x" BEL},
    {"BytesNotUtf8OnAPipe",
     "\x9b"
     "2J\x85\xff",
     false, utf8_locale, "\\x9b2J\\x85\\xff"},
    {"BytesNotUtf8OnAUtf8Terminal",
     "\x9b"
     "2J\x85\xff",
     true, utf8_locale, "\\x9b2J\\x85\\xff"},
    {"CharactersOnAPipeInC", "\xC3\xA9\xC5\x9B", false, c_locale, "\xC3\xA9\xC5\x9B"},
    {"CharactersOnATerminalInC", "\xC3\xA9\xC5\x9B\x1b\xC2\x85\xff", true, c_locale,
     "<U+00E9><U+015B><U+001B><U+0085>\\xff"},
};

class ErrorLine : public HostileServer, public testing::WithParamInterface<ErrorLineCase> {};

TEST_P(ErrorLine, IsOneLineOfText) {
    const EnvironmentChanges client_environment = {
        {"TMPDIR", folder.path() + "/" + GetParam().folder_name}, {"LC_ALL", GetParam().locale}};
    const std::string line = connect_error + folder.path() + "/" + GetParam().shown_name + "/" +
                             std::string(socket_name) + ": No such file or directory\n";
    if (!GetParam().on_terminal) {
        ChildProcess client = start_client(client_environment);
        const FinishedProcess finished = finish_process(client, deadline);
        EXPECT_EQ(finished.status.code, 1);
        EXPECT_EQ(finished.standard_error, line);
        return;
    }
    const TerminalRun run = run_client_on_terminal(client_environment, deadline);
    EXPECT_TRUE(exited_with(run.wait_status, 1)) << "status " << run.wait_status;
    EXPECT_EQ(run.output, connecting_line + line);
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorLine, testing::ValuesIn(error_line_cases), CaseName{});

TEST_F(HostileServer, ReadErrorLineComesAfterTheColourReset) {
    if (target().platform != "unix" || !target().launcher.empty()) {
        GTEST_SKIP() << "needs a library preloaded into the Unix client, run without a launcher";
    }
    // The client's second read fails, with the server's colour still set on the terminal that
    // standard error shares.
    ChildProcess server = start_server({"--hold", "\\u001b[31mred"});
    const TerminalRun run = run_client_on_terminal({{"TMPDIR", folder.path()},
                                                    {"LC_ALL", utf8_locale},
                                                    {"LD_PRELOAD", FAILING_SOCKET_READ_PATH},
                                                    {"ASAN_OPTIONS", "verify_asan_link_order=0"}},
                                                   deadline);
    close_fd(server.stdin_fd);
    finish_process(server, deadline);
    EXPECT_TRUE(exited_with(run.wait_status, 1)) << "status " << run.wait_status;
    EXPECT_EQ(run.output, connecting_line + label("\x1b[31mred") + RESET +
                              "pipe-client: cannot read from " + std::string(pipe_path) +
                              ": Input/output error\n");
}

}  // namespace
