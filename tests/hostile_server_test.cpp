// The real pipe-client against servers that would hold it or command the user's terminal: a
// server whose queue of waiting clients is full; text full of terminal controls, colour left set
// and characters whose UTF-8 holds C1 bytes, shown on a pseudo-terminal in a UTF-8 locale and in
// the C locale, ended by the server or by a signal, and redirected; error lines whose socket
// path holds controls and bytes that are not UTF-8; and a read that fails with colour left set.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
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

// Where the client's standard output and error go, and how the terminal is left for it.
struct TerminalSetup {
    bool output_on_terminal = true;  // else to a pipe
    bool error_on_terminal = true;   // else to a pipe
    // O_NONBLOCK on the terminal's open file, which standard output and error share, as some
    // parents leave it; the terminal is filled first, so that the client's writes meet it full.
    bool non_blocking_and_full = false;
    std::vector<int> ignored_signals;  // left ignored by the client's parent
    // Output processing (OPOST), as a terminal has it by default: a write then waits for room
    // for all of it, where a raw terminal takes a few bytes more than it has room for.
    bool output_processing = false;
};

// The client with standard output and error (or one of them, the other a pipe) on a
// pseudo-terminal in raw mode, so that what is read back is what the client wrote. It runs in a
// process group of its own, in the test's session, so that a stop signal stops it.
class ClientOnTerminal {
  public:
    explicit ClientOnTerminal(const EnvironmentChanges& environment,
                              const TerminalSetup& setup = {}) {
        terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(terminal_, 0) << std::strerror(errno);
        EXPECT_EQ(grantpt(terminal_), 0);
        EXPECT_EQ(unlockpt(terminal_), 0);
        terminal_name_ = ptsname(terminal_);  // NOLINT(concurrency-mt-unsafe)
        const int user_side = open(terminal_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(user_side, 0) << std::strerror(errno);
        termios mode{};
        tcgetattr(user_side, &mode);
        cfmakeraw(&mode);
        if (setup.output_processing) mode.c_oflag |= OPOST;
        tcsetattr(user_side, TCSANOW, &mode);
        if (setup.non_blocking_and_full) {
            fcntl(user_side, F_SETFL, fcntl(user_side, F_GETFL) | O_NONBLOCK);
            // The terminal moves what it holds on to its reading side a while after a write:
            // full is when a pause has made no room.
            const std::string filler(4096, '.');
            for (std::size_t before = std::string::npos; filled_.size() != before;) {
                before = filled_.size();
                for (ssize_t written = 0; written >= 0;) {
                    written = write(user_side, filler.data(), filler.size());
                    if (written > 0) filled_.append(filler, 0, static_cast<std::size_t>(written));
                }
                EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        int pipe_fds[2];
        EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);

        const std::vector<std::string> client_command = command(target().client);
        std::vector<char*> argv;
        for (const std::string& argument : client_command) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            dup2(setup.output_on_terminal ? user_side : pipe_fds[1], STDOUT_FILENO);
            dup2(setup.error_on_terminal ? user_side : pipe_fds[1], STDERR_FILENO);
            for (const int signal_number : setup.ignored_signals) signal(signal_number, SIG_IGN);
            // A SIGQUIT leaves no core file behind.
            const rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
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
        close(pipe_fds[1]);
        piped_fd_ = pipe_fds[0];
    }
    ~ClientOnTerminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (terminal_ >= 0) close(terminal_);
        close_fd(piped_fd_);
    }
    ClientOnTerminal(const ClientOnTerminal&) = delete;
    ClientOnTerminal& operator=(const ClientOnTerminal&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& terminal_name() const { return terminal_name_; }
    // What the terminal got before the client started, when it was filled.
    const std::string& filled() const { return filled_; }
    // What the terminal and the pipe have shown so far.
    const std::string& shown() const { return shown_; }
    const std::string& piped() const { return piped_; }

    // Reads what comes until the terminal shows `text`, or the deadline passes; false then. The
    // terminal's reads end with EIO once the client, its last user, has gone.
    bool read_until(std::string_view text, Clock::time_point deadline) {
        char buffer[4096];
        while (shown_.find(text) == std::string::npos) {
            if (Clock::now() >= deadline || (terminal_ < 0 && piped_fd_ < 0)) return false;
            pollfd ready[2] = {{terminal_, POLLIN, 0}, {piped_fd_, POLLIN, 0}};
            if (poll(ready, 2, 10) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (ready[i].revents == 0) continue;
                int& fd = i == 0 ? terminal_ : piped_fd_;
                const ssize_t size = read(fd, buffer, sizeof buffer);
                if (size <= 0) {
                    close_fd(fd);
                } else {
                    (i == 0 ? shown_ : piped_).append(buffer, static_cast<std::size_t>(size));
                }
            }
        }
        return true;
    }

    // Reads all that comes until the client has gone, then reaps it. Returns its wait status, -1
    // when it was killed at the deadline.
    int finish(Clock::time_point deadline) {
        read_until(std::string(1, '\0'), deadline);
        const std::optional<int> status = wait(deadline, 0);
        return status.value_or(-1);
    }

    // The client's wait status once it ends (or, with WUNTRACED, stops), or nullopt at the
    // deadline.
    std::optional<int> wait(Clock::time_point deadline, int options) {
        for (;;) {
            if (pid_ < 0) return end_status_;
            int wait_status = 0;
            const pid_t result = waitpid(pid_, &wait_status, WNOHANG | options);
            if (result == pid_) {
                if (WIFSTOPPED(wait_status)) return wait_status;
                pid_ = -1;
                end_status_ = wait_status;
                return wait_status;
            }
            if (Clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

  private:
    int terminal_ = -1;
    int piped_fd_ = -1;
    std::string terminal_name_;
    std::string filled_;
    pid_t pid_ = -1;
    std::optional<int> end_status_;  // once the client is reaped
    std::string shown_;
    std::string piped_;
};

// What the client wrote to a pseudo-terminal, and how it ended.
struct TerminalRun {
    std::string output;
    int wait_status = -1;
};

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

// Runs the client on a terminal to its end, with the environment changed.
TerminalRun run_client_on_terminal(const EnvironmentChanges& environment,
                                   Clock::time_point deadline) {
    ClientOnTerminal client(environment);
    TerminalRun run;
    run.wait_status = client.finish(deadline);
    run.output = client.shown();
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

// A locale of the terminal's user: what its character set lets the terminal read.
struct Locale {
    const char* name;
    const char* lc_all;
    bool reads_utf8;
    bool generated;  // made by localedef into a folder of the test's own (LOCPATH)
};

// An 8-bit character set other than ASCII, which few machines have generated.
const Locale latin1_locale = {"Latin1", "en_US.ISO-8859-1", false, true};

// The folder that holds the generated locales, made once.
const std::string& generated_locales() {
    static const TemporaryFolder* const folder = [] {
        auto* made = new TemporaryFolder;
        ChildProcess localedef =
            start_process({"/usr/bin/localedef", "-i", "en_US", "-f", "ISO-8859-1",
                           made->path() + "/" + latin1_locale.lc_all});
        const FinishedProcess finished = finish_process(localedef, Clock::now() + 60s);
        EXPECT_EQ(finished.status.code, 0) << "localedef: " << finished.standard_error;
        return made;
    }();
    return folder->path();
}

EnvironmentChanges locale_environment(const Locale& locale) {
    EnvironmentChanges environment = {{"LC_ALL", locale.lc_all}};
    if (locale.generated) environment.emplace_back("LOCPATH", generated_locales());
    return environment;
}

struct TerminalTest {
    TerminalCase terminal_case;
    Locale locale;
};

void PrintTo(const TerminalTest& test, std::ostream* out) {
    *out << test.terminal_case.name << " in " << test.locale.lc_all;
}

std::vector<TerminalTest> terminal_tests() {
    std::vector<TerminalTest> tests;
    for (const Locale& locale : {Locale{"Utf8", utf8_locale, true, false},
                                 Locale{"C", c_locale, false, false}, latin1_locale}) {
        for (const TerminalCase& terminal_case : terminal_cases) {
            tests.push_back({terminal_case, locale});
        }
    }
    return tests;
}

class OnTerminal : public HostileServer, public testing::WithParamInterface<TerminalTest> {};

TEST_P(OnTerminal, ShowsWhatTheTerminalCanReadAndResetsColour) {
    const TerminalCase& terminal_case = GetParam().terminal_case;
    const bool ascii_only = !GetParam().locale.reads_utf8;
    ChildProcess server = start_server(terminal_case.writes);
    EnvironmentChanges client_environment = locale_environment(GetParam().locale);
    client_environment.emplace_back("TMPDIR", folder.path());
    const TerminalRun run = run_client_on_terminal(client_environment, deadline);
    EXPECT_TRUE(exited_with(run.wait_status, 0)) << "status " << run.wait_status;
    EXPECT_EQ(run.output, connecting_line + (ascii_only ? terminal_case.shown_in_c
                                                        : terminal_case.shown_in_utf8));
    EXPECT_EQ(finish_process(server, deadline).status.code, 0);
    if (!ascii_only) return;
    // Nothing outside ASCII reaches the terminal, and every character can be read back from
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
                             return std::string(info.param.terminal_case.name) + "_" +
                                    info.param.locale.name;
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
    {"ResetOnSigquit", utf8_locale, SIGQUIT, "\\u001b[8mhidden", label("\x1b[8mhidden") + RESET},
    {"ResetOnSighup", utf8_locale, SIGHUP, "\\u001b[8mhidden", label("\x1b[8mhidden") + RESET},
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
    // Standard error apart: qemu-user, as a launcher, tells of a core-dumping signal there.
    TerminalSetup setup;
    setup.error_on_terminal = false;
    ClientOnTerminal client({{"TMPDIR", folder.path()}, {"LC_ALL", GetParam().locale}}, setup);
    EXPECT_TRUE(client.read_until(shown.substr(0, shown.size() - owed_reset_size), deadline))
        << client.shown();
    wait_until_sleeping(client.pid());
    kill(client.pid(), GetParam().signal_number);
    const int status = client.finish(deadline);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().signal_number)
        << "status " << status;
    EXPECT_EQ(client.shown(), shown);
    if (target().launcher.empty()) {
        EXPECT_EQ(client.piped(), "");
    }
    close_fd(server.stdin_fd);
    finish_process(server, deadline);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndedBySignal, testing::ValuesIn(signal_cases), CaseName{});

TEST_F(HostileServer, CtrlZResetsColourBeforeTheStopAndOwesNothingAfterIt) {
    ChildProcess server = start_server({"--paced", "\\u001b[31mred", "after\\0"});
    ClientOnTerminal client({{"TMPDIR", folder.path()}, {"LC_ALL", utf8_locale}});
    const std::string before_stop = connecting_line + label("\x1b[31mred");
    ASSERT_TRUE(client.read_until(before_stop, deadline)) << client.shown();
    wait_until_sleeping(client.pid());
    kill(client.pid(), SIGTSTP);
    const std::optional<int> stopped = client.wait(deadline, WUNTRACED);
    ASSERT_TRUE(stopped && WIFSTOPPED(*stopped)) << "status " << stopped.value_or(-1);
    // qemu-user stops itself with SIGSTOP for a stop signal's default action.
    if (target().launcher.empty()) {
        EXPECT_EQ(WSTOPSIG(*stopped), SIGTSTP);
    }
    EXPECT_TRUE(client.read_until(before_stop + RESET, Clock::now() + 1s))
        << "no reset before the stop: " << client.shown();

    // Continued, the client shows the server's next text from the default colours.
    kill(client.pid(), SIGCONT);
    EXPECT_TRUE(write_input(server, "\n"));
    EXPECT_TRUE(exited_with(client.finish(deadline), 0));
    EXPECT_EQ(client.shown(), before_stop + RESET + label("after"));
    EXPECT_EQ(finish_process(server, deadline).status.code, 0);
}

// A terminal that takes nothing more while a reset is owed, and the signal that must still end
// the client at once.
enum class Stall { output_stopped, nobody_reads };

struct StallCase {
    const char* name;
    Stall stall;
    int signal_number;
};

void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }

class StalledTerminal : public HostileServer, public testing::WithParamInterface<StallCase> {};

TEST_P(StalledTerminal, EndsWithinATenthOfASecondOfTheSignal) {
    const bool nobody_reads = GetParam().stall == Stall::nobody_reads;
    // Far more text than the terminal holds, where nobody reads it.
    std::vector<std::string> arguments = {"--hold", "\\u001b[8mhidden "};
    if (nobody_reads) arguments.insert(arguments.begin(), {"--repeat", "500000"});
    ChildProcess server = start_server(arguments);
    TerminalSetup setup;
    setup.output_processing = true;
    ClientOnTerminal client({{"TMPDIR", folder.path()}, {"LC_ALL", utf8_locale}}, setup);
    ASSERT_TRUE(client.read_until(label("\x1b[8mhidden "), deadline)) << client.shown();
    if (nobody_reads) {
        // Time for the client to fill the terminal and wait in its write.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
        // As Ctrl-S stops a terminal's output.
        const int user_side = open(client.terminal_name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_EQ(tcflow(user_side, TCOOFF), 0) << std::strerror(errno);
        close(user_side);
    }
    wait_until_sleeping(client.pid());

    const Clock::time_point signalled = Clock::now();
    kill(client.pid(), GetParam().signal_number);
    const std::optional<int> status = client.wait(signalled + 2s, 0);
    const auto took = Clock::now() - signalled;
    ASSERT_TRUE(status) << "the client did not end within 2 s of the signal";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == GetParam().signal_number)
        << "status " << *status;
    EXPECT_LE(took, std::chrono::milliseconds(100))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    close_fd(server.stdin_fd);
    finish_process(server, deadline);
}

INSTANTIATE_TEST_SUITE_P(Cases, StalledTerminal,
                         testing::Values(StallCase{"OutputStopped", Stall::output_stopped, SIGTERM},
                                         StallCase{"NobodyReads", Stall::nobody_reads, SIGINT}),
                         CaseName{});

struct IgnoredSignalCase {
    const char* name;
    int signal_number;
};

void PrintTo(const IgnoredSignalCase& c, std::ostream* out) { *out << c.name; }

class IgnoredSignal : public HostileServer,
                      public testing::WithParamInterface<IgnoredSignalCase> {};

// As under nohup, or in a background job of a shell without job control.
TEST_P(IgnoredSignal, StaysIgnoredWhileAResetIsOwed) {
    ChildProcess server = start_server({"--hold", "\\u001b[8mhidden"});
    TerminalSetup setup;
    setup.ignored_signals = {GetParam().signal_number};
    ClientOnTerminal client({{"TMPDIR", folder.path()}, {"LC_ALL", utf8_locale}}, setup);
    const std::string shown = connecting_line + label("\x1b[8mhidden");
    ASSERT_TRUE(client.read_until(shown, deadline)) << client.shown();
    wait_until_sleeping(client.pid());
    kill(client.pid(), GetParam().signal_number);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::optional<int> status = client.wait(Clock::now(), WUNTRACED);
    EXPECT_FALSE(status) << "ended or stopped by the signal: status " << status.value_or(-1);
    if (status && WIFSTOPPED(*status)) kill(client.pid(), SIGCONT);

    close_fd(server.stdin_fd);
    EXPECT_TRUE(exited_with(client.finish(deadline), 0));
    EXPECT_EQ(client.shown(), shown + RESET);
    finish_process(server, deadline);
}

INSTANTIATE_TEST_SUITE_P(Cases, IgnoredSignal,
                         testing::Values(IgnoredSignalCase{"Sigint", SIGINT},
                                         IgnoredSignalCase{"Sigterm", SIGTERM},
                                         IgnoredSignalCase{"Sigquit", SIGQUIT},
                                         IgnoredSignalCase{"Sighup", SIGHUP},
                                         IgnoredSignalCase{"Sigtstp", SIGTSTP}),
                         CaseName{});

// A terminal left non-blocking and full when the client starts, and a reader that comes late:
// each write waits until the terminal takes it.
struct FullTerminalCase {
    const char* name;
    bool output_on_terminal;          // else to a pipe; standard error is on the terminal
    std::vector<std::string> writes;  // of the server; none: no server
    // What the terminal shows after what filled it, without the labels, in the socket folder.
    std::function<std::string(const std::string& folder)> shown_without_labels;
    std::string piped;
    int status;
};

void PrintTo(const FullTerminalCase& c, std::ostream* out) { *out << c.name; }

class FullTerminal : public HostileServer, public testing::WithParamInterface<FullTerminalCase> {};

TEST_P(FullTerminal, LosesNothing) {
    const FullTerminalCase& c = GetParam();
    std::optional<ChildProcess> server;
    if (!c.writes.empty()) server = start_server(c.writes);
    TerminalSetup setup;
    setup.output_on_terminal = c.output_on_terminal;
    setup.non_blocking_and_full = true;
    ClientOnTerminal client({{"TMPDIR", folder.path()}, {"LC_ALL", utf8_locale}}, setup);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int status = client.finish(deadline);
    EXPECT_TRUE(exited_with(status, c.status)) << "status " << status;
    std::string shown = client.shown();
    for (std::size_t at; (at = shown.find(message_label)) != std::string::npos;) {
        shown.erase(at, message_label.size());
    }
    const std::string expected = client.filled() + c.shown_without_labels(folder.path());
    EXPECT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(shown == expected)
        << "after the filling: " << shown.substr(std::min(shown.size(), client.filled().size()));
    EXPECT_EQ(client.piped(), c.piped);
    // A client that failed at once leaves the server waiting for it.
    if (server) {
        EXPECT_EQ(finish_process(*server, Clock::now() + 2s).status.code, 0);
    }
}

std::string repeated(std::string_view text, std::size_t count) {
    std::string all;
    for (std::size_t i = 0; i < count; ++i) all += text;
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullTerminal,
    testing::Values(FullTerminalCase{"StreamLongerThanTheTerminalHolds",
                                     true,
                                     {"--repeat", "20000", "0123456789\\n\\0"},
                                     [](const std::string&) {
                                         return connecting_line + repeated("0123456789\n", 20000);
                                     },
                                     "",
                                     0},
                    FullTerminalCase{"ErrorLineWithOutputOnAPipe",
                                     false,
                                     {},
                                     [](const std::string& folder) {
                                         return connect_error + folder + "/" +
                                                std::string(socket_name) +
                                                ": No such file or directory\n";
                                     },
                                     connecting_line,
                                     1}),
    CaseName{});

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

// Where the client's standard output and error go: each follows its own terminal's rules.
enum class Streams { pipes, terminal, output_on_terminal, error_on_terminal };

// A socket folder's name, how the error line shows it, and where the line goes.
struct ErrorLineCase {
    const char* name;
    std::string folder_name;
    Streams streams;
    const char* locale;
    std::string shown_name;
};

void PrintTo(const ErrorLineCase& c, std::ostream* out) { *out << c.name; }

const ErrorLineCase error_line_cases[] = {
    {"ControlsOnAPipe", "a\nb\x1b]0;x\x07", Streams::pipes, utf8_locale, "a" LF "b" ESC "]0;x" BEL},
    {"BytesNotUtf8OnAPipe",
     "\x9b"
     "2J\x85\xff",
     Streams::pipes, utf8_locale, "\\x9b2J\\x85\\xff"},
    {"BytesNotUtf8OnAUtf8Terminal",
     "\x9b"
     "2J\x85\xff",
     Streams::terminal, utf8_locale, "\\x9b2J\\x85\\xff"},
    {"CharactersOnAPipeInC", "\xC3\xA9\xC5\x9B", Streams::pipes, c_locale, "\xC3\xA9\xC5\x9B"},
    {"CharactersOnATerminalInC", "\xC3\xA9\xC5\x9B\x1b\xC2\x85\xff", Streams::terminal, c_locale,
     "<U+00E9><U+015B><U+001B><U+0085>\\xff"},
    {"CharactersOnAPipeInCWithOutputOnATerminal", "\xC3\xA9\xC5\x9B", Streams::output_on_terminal,
     c_locale, "\xC3\xA9\xC5\x9B"},
    {"CharactersOnATerminalInCWithOutputOnAPipe", "\xC3\xA9\xC5\x9B", Streams::error_on_terminal,
     c_locale, "<U+00E9><U+015B>"},
};

class ErrorLine : public HostileServer, public testing::WithParamInterface<ErrorLineCase> {};

TEST_P(ErrorLine, IsOneLineOfText) {
    const EnvironmentChanges client_environment = {
        {"TMPDIR", folder.path() + "/" + GetParam().folder_name}, {"LC_ALL", GetParam().locale}};
    const std::string line = connect_error + folder.path() + "/" + GetParam().shown_name + "/" +
                             std::string(socket_name) + ": No such file or directory\n";
    const Streams streams = GetParam().streams;
    if (streams == Streams::pipes) {
        ChildProcess client = start_client(client_environment);
        const FinishedProcess finished = finish_process(client, deadline);
        EXPECT_EQ(finished.status.code, 1);
        EXPECT_EQ(finished.standard_error, line);
        return;
    }
    TerminalSetup setup;
    setup.output_on_terminal = streams != Streams::error_on_terminal;
    setup.error_on_terminal = streams != Streams::output_on_terminal;
    ClientOnTerminal client(client_environment, setup);
    EXPECT_TRUE(exited_with(client.finish(deadline), 1));
    EXPECT_EQ(client.shown() + client.piped(), streams == Streams::error_on_terminal
                                                   ? line + connecting_line
                                                   : connecting_line + line);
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
