// Faults around the real pipe-client, end to end: a server that dies or goes silent, signals,
// standard output that goes away, a stream of 1 GiB, and a socket path that cannot be used.
//
// The programs under test come from the environment as program_under_test.h tells, so that the
// cases that can run through a launcher also run against the Windows programs under Wine. The
// cases that need the Unix programs skip there.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "client_output.h"
#include "program_under_test.h"
#include "shared_socket_path.h"
#include "utf16le.h"

namespace {

using namespace std::chrono_literals;

const std::string connect_error = "pipe-client: cannot connect to " + std::string(pipe_path) + ": ";

bool on_windows() { return target().platform == "windows"; }

const std::string& shown_connecting_line() {
    static const std::string line = connecting_line_with(on_windows() ? "\r\n" : "\n");
    return line;
}

// The highest resident memory of a running process so far, in kB (0 when unknown).
long peak_memory_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

class Faults : public testing::Test {
  protected:
    // A reader that goes away must show as a failed write, not end the test.
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }

    TemporaryFolder folder;
    // A socket folder for each test. The Windows programs keep the run's TMPDIR: Debian's Wine
    // places its wineserver there, and a new one would start Wine's services anew.
    const EnvironmentChanges environment =
        on_windows() ? EnvironmentChanges{} : EnvironmentChanges{{"TMPDIR", folder.path()}};
    const Clock::time_point deadline = Clock::now() + 30s;
};

TEST_F(Faults, ServerKilledMidMessageLosesNothingReceived) {
    // The second write stops inside a unit: its last byte has no second half.
    ChildProcess server = start_server({"--hold", "Hello\\0", "Wor\\x41"}, environment);
    ASSERT_TRUE(wait_until_ready(server, deadline));
    ChildProcess client = start_client(environment);

    const std::string shown = shown_connecting_line() + label("Hello") + label("Wor");
    std::string output;
    read_at_least(client.stdout_fd, output, shown.size(), deadline);
    ASSERT_EQ(output, shown);
    kill(server.pid, SIGKILL);
    EXPECT_EQ(finish_process(server, deadline).status.code, 128 + SIGKILL);

    const FinishedProcess finished = finish_process(client, deadline, output);
    ASSERT_TRUE(finished.status.exited) << "client did not end";
    EXPECT_EQ(finished.standard_output, shown + std::string(replacement_character));
    EXPECT_EQ(finished.standard_error, "");
    EXPECT_EQ(finished.status.code, 0);
}

struct SilentServerCase {
    std::string name;
    int signal_number;
    std::vector<std::string> writes;  // before the server goes silent
    std::string shown;                // after the connecting line
};

void PrintTo(const SilentServerCase& c, std::ostream* out) { *out << c.name; }

class SilentServer : public Faults, public testing::WithParamInterface<SilentServerCase> {};

TEST_P(SilentServer, ClientWaitsAndEndsAtOnceOnTheSignal) {
    const SilentServerCase& c = GetParam();
    std::vector<std::string> arguments = {"--hold"};
    arguments.insert(arguments.end(), c.writes.begin(), c.writes.end());
    ChildProcess server = start_server(arguments, environment);
    ASSERT_TRUE(wait_until_ready(server, deadline));
    ChildProcess client = start_client(environment);

    const std::string shown = shown_connecting_line() + c.shown;
    std::string output;
    read_at_least(client.stdout_fd, output, shown.size(), deadline);
    ASSERT_EQ(output, shown);
    // No time limit: the client is still waiting a good while later.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(is_running(client)) << "client stopped waiting";

    kill(client.pid, c.signal_number);
    const FinishedProcess finished = finish_process(client, Clock::now() + 2s, output);
    ASSERT_TRUE(finished.status.exited) << "client did not end at once";
    // Under Wine the status is Wine's own: the client handles neither signal itself.
    if (!on_windows()) {
        EXPECT_EQ(finished.status.code, 128 + c.signal_number);
    }
    EXPECT_EQ(finished.standard_output, shown);
    EXPECT_EQ(finished.standard_error, "");

    close_fd(server.stdin_fd);
    finish_process(server, deadline);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SilentServer,
    testing::Values(
        SilentServerCase{"never_writes_sigterm", SIGTERM, {}, ""},
        SilentServerCase{"never_writes_sigint", SIGINT, {}, ""},
        SilentServerCase{"silent_after_text_sigterm", SIGTERM, {"Before"}, label("Before")},
        SilentServerCase{"silent_after_text_sigint", SIGINT, {"Before"}, label("Before")}),
    CaseName{});

// Feeds pipe-server --stdin with `pattern` over and over, up to `total_bytes` or until the server
// stops reading, from a thread of its own. Writes of an odd size make the client's reads cut
// units and pairs. Stops soon when it goes, so that a failed test cannot hang on it.
class StreamFeeder {
  public:
    StreamFeeder(int fd, std::string pattern, std::uint64_t total_bytes)
        : thread_([this, fd, pattern = std::move(pattern), total_bytes] {
              feed(fd, pattern, total_bytes);
          }) {}
    ~StreamFeeder() { stop(); }
    StreamFeeder(const StreamFeeder&) = delete;
    StreamFeeder& operator=(const StreamFeeder&) = delete;

    // Stops feeding, within a tenth of a second, and waits for the thread to end.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    void feed(int fd, const std::string& pattern, std::uint64_t total_bytes) {
        constexpr std::size_t chunk_bytes = 65537;
        std::string source;
        while (source.size() < chunk_bytes + pattern.size()) source += pattern;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::uint64_t fed = 0;
        std::string_view chunk;
        while (!stop_ && (fed < total_bytes || !chunk.empty())) {
            if (chunk.empty()) {
                const std::uint64_t size = std::min<std::uint64_t>(chunk_bytes, total_bytes - fed);
                chunk = {source.data() + fed % pattern.size(), static_cast<std::size_t>(size)};
            }
            const ssize_t written = write(fd, chunk.data(), chunk.size());
            if (written > 0) {
                chunk.remove_prefix(static_cast<std::size_t>(written));
                fed += static_cast<std::uint64_t>(written);
            } else if (errno == EAGAIN) {
                pollfd writable = {fd, POLLOUT, 0};
                poll(&writable, 1, 100);
            } else if (errno != EINTR) {
                return;
            }
        }
    }

    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

struct ClosedOutputCase {
    std::string name;
    std::vector<std::string> command_before_client;  // runs the client
    int status;                                      // the status it must end with
    std::string error_start;                         // the start of standard error
};

void PrintTo(const ClosedOutputCase& c, std::ostream* out) { *out << c.name; }

class ClosedOutput : public Faults, public testing::WithParamInterface<ClosedOutputCase> {};

TEST_P(ClosedOutput, EndsTheClientPromptly) {
    if (on_windows()) GTEST_SKIP() << "SIGPIPE: Windows has no such signal";
    const ClosedOutputCase& c = GetParam();
    ChildProcess server = start_server({"--stdin"}, environment);
    ASSERT_TRUE(wait_until_ready(server, deadline));
    std::vector<std::string> client_command = c.command_before_client;
    const std::vector<std::string> launched_client = command(target().client);
    client_command.insert(client_command.end(), launched_client.begin(), launched_client.end());
    ChildProcess client = start_process(client_command, environment);
    // A stream far longer than the client could drain in the time it is given.
    StreamFeeder feeder(server.stdin_fd, std::string("x\0", 2), std::uint64_t{1} << 40);

    std::string output;
    ASSERT_TRUE(read_at_least(client.stdout_fd, output, 100, deadline));
    EXPECT_EQ(output.rfind(shown_connecting_line() + std::string(message_label), 0), 0u) << output;
    close_fd(client.stdout_fd);

    const FinishedProcess finished = finish_process(client, Clock::now() + 5s);
    ASSERT_TRUE(finished.status.exited) << "client went on after its standard output closed";
    EXPECT_EQ(finished.status.code, c.status);
    EXPECT_EQ(finished.standard_error.rfind(c.error_start, 0), 0u) << finished.standard_error;
    EXPECT_EQ(finished.standard_error.empty(), c.error_start.empty()) << finished.standard_error;
    // The write that fails carries a batch of many reads: it is reported once all the same.
    if (!c.error_start.empty()) {
        EXPECT_EQ(finished.standard_error.find('\n'), finished.standard_error.size() - 1)
            << "one line: " << finished.standard_error;
    }
    // The server fails its next write and ends, and so does the feeder.
    finish_process(server, deadline);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedOutput,
    testing::Values(ClosedOutputCase{"ended_by_sigpipe", {}, 128 + SIGPIPE, ""},
                    // As under a parent that ignores SIGPIPE: the write fails instead.
                    ClosedOutputCase{"sigpipe_ignored",
                                     {"/bin/sh", "-c", "trap '' PIPE; exec \"$0\" \"$@\""},
                                     1,
                                     "pipe-client: cannot write to standard output: "}),
    CaseName{});

// 16 units, 32 bytes of UTF-16LE: digits, two characters outside ASCII, one outside the Basic
// Multilingual Plane (a surrogate pair), a line end, and a zero unit that ends a piece.
const std::u16string_view stream_units(u"0123456789\u00E9\u20AC\U0001F642\n\0", 16);
// The text it shows, without labels.
constexpr std::string_view stream_text = "0123456789\xC3\xA9\xE2\x82\xAC\xF0\x9F\x99\x82\n";

// Follows the client's output as it comes, keeping only its place: the connecting line, then
// the stream's text with a label wherever a piece starts. The text holds no 'R', so a label
// cannot hide in it.
class StreamedOutputCheck {
  public:
    void take(std::string_view chunk) {
        for (const char byte : chunk) {
            if (!failure_.empty()) return;
            take(byte);
            ++offset_;
        }
    }
    std::uint64_t text_bytes() const { return text_bytes_; }
    const std::string& failure() const { return failure_; }
    bool between_pieces() const {
        return line_matched_ == shown_connecting_line().size() && label_matched_ == 0;
    }

  private:
    void take(char byte) {
        if (line_matched_ < shown_connecting_line().size()) {
            expect(byte, shown_connecting_line()[line_matched_++]);
        } else if (label_matched_ > 0) {
            expect(byte, message_label[label_matched_]);
            label_matched_ = (label_matched_ + 1) % message_label.size();
        } else if (byte == message_label[0]) {
            label_matched_ = 1;
        } else {
            expect(byte, stream_text[text_bytes_++ % stream_text.size()]);
        }
    }
    void expect(char byte, char expected) {
        if (byte == expected) return;
        std::ostringstream message;
        message << "output byte " << offset_ << " is 0x" << std::hex
                << (static_cast<unsigned>(byte) & 0xFF) << ", not 0x"
                << (static_cast<unsigned>(expected) & 0xFF);
        failure_ = message.str();
    }

    std::size_t line_matched_ = 0;
    std::size_t label_matched_ = 0;
    std::uint64_t text_bytes_ = 0;
    std::uint64_t offset_ = 0;
    std::string failure_;
};

struct StreamResult {
    std::string failure;  // empty when all arrived as sent
    long client_peak_memory_kb = 0;
};

// How the client's output is taken: from a pipe left non-blocking, by a reader that comes late.
struct OutputReader {
    bool non_blocking = false;
    std::chrono::milliseconds delay{0};
};

// Streams `total_bytes` of the pattern through the server to the client and checks all of the
// output as it comes, without keeping it.
StreamResult stream_through_client(const EnvironmentChanges& environment, std::uint64_t total_bytes,
                                   Clock::time_point deadline, OutputReader reader = {}) {
    ChildProcess server = start_server({"--stdin"}, environment);
    if (!wait_until_ready(server, deadline)) return {"server not ready"};
    ChildProcess client = reader.non_blocking ? start_process_with_non_blocking_output(
                                                    command(target().client), environment)
                                              : start_client(environment);
    StreamFeeder feeder(server.stdin_fd, utf16le(stream_units), total_bytes);
    std::this_thread::sleep_for(reader.delay);

    const std::uint64_t expected_text_bytes =
        total_bytes / (stream_units.size() * 2) * stream_text.size();
    StreamedOutputCheck check;
    std::vector<char> buffer(1 << 16);
    while (check.failure().empty() && check.text_bytes() < expected_text_bytes) {
        // Output that stops short of the whole stream ends the wait before the deadline.
        constexpr std::chrono::milliseconds quiet_limit = 10s;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd readable = {client.stdout_fd, POLLIN, 0};
        const int ready =
            left.count() <= 0
                ? 0
                : poll(&readable, 1, static_cast<int>(std::min(left, quiet_limit).count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t got = read(client.stdout_fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        check.take({buffer.data(), static_cast<std::size_t>(got)});
    }
    StreamResult result;
    // The whole stream has been shown (all of it fed, then) and the server still holds the pipe
    // open: the client's peak is final.
    result.client_peak_memory_kb = peak_memory_kb(client.pid);
    feeder.stop();
    close_fd(server.stdin_fd);

    // With its input ended the server closes the pipe, so a client that does not end soon after
    // is stuck, not slow.
    const FinishedProcess finished = finish_process(client, std::min(deadline, Clock::now() + 30s));
    check.take(finished.standard_output);
    result.failure = check.failure();
    if (result.failure.empty() && check.text_bytes() != expected_text_bytes) {
        result.failure = "text of " + std::to_string(check.text_bytes()) + " bytes, not " +
                         std::to_string(expected_text_bytes);
    }
    if (result.failure.empty() && !check.between_pieces())
        result.failure = "output ends in a label";
    if (!finished.status.exited) result.failure += "; client did not end";
    if (finished.status.code != 0)
        result.failure += "; client status " + std::to_string(finished.status.code);
    if (!finished.standard_error.empty()) result.failure += "; stderr: " + finished.standard_error;
    finish_process(server, deadline);
    return result;
}

TEST_F(Faults, GibibyteStreamArrivesWholeInTheMemoryOfASmallOne) {
    if (on_windows()) GTEST_SKIP() << "1 GiB through Wine takes over four minutes";
    const StreamResult small = stream_through_client(environment, std::uint64_t{1} << 16, deadline);
    ASSERT_EQ(small.failure, "");
    const StreamResult large =
        stream_through_client(environment, std::uint64_t{1} << 30, Clock::now() + 600s);
    ASSERT_EQ(large.failure, "");

    ASSERT_GT(small.client_peak_memory_kb, 0);
    std::printf("client peak memory: %ld kB for 64 KiB, %ld kB for 1 GiB\n",
                small.client_peak_memory_kb, large.client_peak_memory_kb);
    // Pages that a longer run happens to touch once, and no more.
    constexpr long slack_kb = 1024;
    EXPECT_LE(large.client_peak_memory_kb, small.client_peak_memory_kb + slack_kb)
        << "small stream: " << small.client_peak_memory_kb << " kB";
}

// As some parents leave it: every byte arrives all the same, and the run ends as it would have.
TEST_F(Faults, NonBlockingOutputToALateReaderLosesNothing) {
    if (on_windows()) GTEST_SKIP() << "O_NONBLOCK: the Windows client writes through Wine";
    const StreamResult result =
        stream_through_client(environment, 50'000'000, Clock::now() + 50s, {true, 1s});
    ASSERT_EQ(result.failure, "");
}

// A listening socket of the test's own at the client's socket path, closed when the object goes.
class Listener {
  public:
    explicit Listener(const std::string& folder) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const std::string path = folder + "/" + std::string(socket_name);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        EXPECT_EQ(listen(fd_, 1), 0) << std::strerror(errno);
    }
    ~Listener() { close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // The next connection, or -1 at the deadline.
    int accept_until(Clock::time_point deadline) const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd waiting = {fd_, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) != 1) {
            return -1;
        }
        return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

  private:
    int fd_ = -1;
};

// The output batch at its edge: full reads of text of three bytes a unit, the most a read's text
// can take, fill the batch almost to where it must go out; then a read of zero units alone, a label
// for every two bytes, the most a read's output can take. All of it is in the socket before the
// client's first read, so that every read is full and none waits.
TEST_F(Faults, OutputBatchFilledByFullReadsTakesAReadOfZeroUnitsAfterThem) {
    if (on_windows()) GTEST_SKIP() << "a server of the test's own on a Unix socket";
    constexpr std::size_t full_reads_of_text = 79;
    const Listener listener(folder.path());
    ChildProcess client = start_client(environment);
    const int connection = listener.accept_until(deadline);
    ASSERT_GE(connection, 0) << "the client did not connect";
    kill(client.pid, SIGSTOP);
    siginfo_t stopped = {};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(client.pid), &stopped, WSTOPPED | WNOWAIT), 0);

    const std::u16string text_read(256, u'\u3053');  // こ, three bytes of UTF-8
    std::string stream;
    for (std::size_t i = 0; i < full_reads_of_text; ++i) stream += utf16le(text_read);
    stream += std::string(512, '\0');
    const ssize_t sent = send(connection, stream.data(), stream.size(), MSG_DONTWAIT);
    EXPECT_EQ(sent, static_cast<ssize_t>(stream.size())) << std::strerror(errno);
    close(connection);
    kill(client.pid, SIGCONT);

    std::string text_shown;
    for (std::size_t i = 0; i < text_read.size(); ++i) text_shown += "\xE3\x81\x93";
    std::string shown = connecting_line;
    for (std::size_t i = 0; i < full_reads_of_text; ++i) shown += label(text_shown);
    for (std::size_t i = 0; i < 256; ++i) shown += message_label;
    const FinishedProcess finished = finish_process(client, deadline);
    EXPECT_EQ(finished.status.code, 0);
    EXPECT_EQ(finished.standard_error, "");
    EXPECT_EQ(finished.standard_output.size(), shown.size());
    EXPECT_TRUE(finished.standard_output == shown);
}

// The standard streams open and descriptors scarce: the socket takes the lowest one free, and
// moves only off a standard stream.
struct DescriptorCase {
    std::string name;
    std::string shell_setup;  // before the client starts
    bool server;              // that sends "A" and closes
    std::string shown;        // after the connecting line
    std::string error;
    int status;
    // The AddressSanitizer runtime, where the client has it, moves each file it opens above the
    // standard streams, and loops for ever where no descriptor is free there.
    bool leaves_the_sanitizer_none = false;
};

void PrintTo(const DescriptorCase& c, std::ostream* out) { *out << c.name; }

class Descriptors : public Faults, public testing::WithParamInterface<DescriptorCase> {};

TEST_P(Descriptors, SocketTakesOnlyWhatIsFree) {
    if (on_windows())
        GTEST_SKIP() << "descriptors of the Unix layer: the Windows client opens a named pipe";
    if (!target().launcher.empty()) {
        GTEST_SKIP()
            << "needs the client run without a launcher, which holds descriptors of its own";
    }
    const DescriptorCase& c = GetParam();
#ifdef __SANITIZE_ADDRESS__
    if (c.leaves_the_sanitizer_none) {
        GTEST_SKIP() << "AddressSanitizer's runtime needs a descriptor above the standard streams";
    }
#endif
    // Descriptors that whoever started the test left open would take the client's.
#ifdef __linux__
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#else
    for (int fd = 3, last = getdtablesize(); fd < last; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
    std::optional<ChildProcess> server;
    if (c.server) {
        server = start_server({"A\\0"}, environment);
        ASSERT_TRUE(wait_until_ready(*server, deadline));
    }
    // LeakSanitizer, where the client has it, needs descriptors of its own at the end.
    EnvironmentChanges client_environment = environment;
    client_environment.emplace_back(
        "ASAN_OPTIONS", environment_variable("ASAN_OPTIONS").value_or("") + ":detect_leaks=0");
    ChildProcess client = start_process(
        {"/bin/sh", "-c", c.shell_setup + "; exec \"$0\"", target().client}, client_environment);
    const FinishedProcess finished = finish_process(client, deadline);
    EXPECT_EQ(finished.standard_output, connecting_line + c.shown);
    EXPECT_EQ(finished.standard_error, c.error);
    EXPECT_EQ(finished.status.code, c.status);
    // A client that failed to connect leaves the server waiting for it.
    if (server) {
        EXPECT_EQ(finish_process(*server, Clock::now() + 2s).status.code, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Descriptors,
    testing::Values(DescriptorCase{"one_free_above_the_standard_streams", "ulimit -n 4", true,
                                   label("A"), "", 0},
                    DescriptorCase{"none_free_but_standard_input_closed", "exec 0<&-; ulimit -n 3",
                                   false, "", connect_error + "socket: Too many open files\n", 1,
                                   true}),
    CaseName{});

std::string contents_of(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Binds a socket at `path` and closes it: the socket file stays, with nobody listening.
void leave_dead_socket(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bind_errno = errno;
    close(fd);
    ASSERT_EQ(bound, 0) << std::strerror(bind_errno);
}

struct PathFault {
    std::string name;
    // Puts the fault in place in the test's folder and returns the client's TMPDIR.
    std::function<std::string(const std::string& folder)> prepare;
    std::string reason;  // the start of the reason after "SOCKET-PATH: "
};

void PrintTo(const PathFault& fault, std::ostream* out) { *out << fault.name; }

class SocketPathFault : public Faults, public testing::WithParamInterface<PathFault> {};

TEST_P(SocketPathFault, IsReportedWithTheSocketPathAndStatusOne) {
    if (on_windows()) GTEST_SKIP() << "a Unix socket path: the Windows client opens a named pipe";
    const PathFault& fault = GetParam();
    const std::string tmpdir = fault.prepare(folder.path());
    if (HasFatalFailure()) return;
    const std::string socket_path = tmpdir + "/" + std::string(socket_name);
    const std::string before = contents_of(socket_path);

    ChildProcess client = start_client({{"TMPDIR", tmpdir}});
    const FinishedProcess finished = finish_process(client, deadline);
    ASSERT_TRUE(finished.status.exited) << "client did not end";
    EXPECT_EQ(finished.standard_output, connecting_line);
    EXPECT_EQ(finished.status.code, 1);
    const std::string& error = finished.standard_error;
    EXPECT_EQ(error.rfind(connect_error + socket_path + ": " + fault.reason, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), error.size() - 1) << "one line: " << error;
    EXPECT_EQ(contents_of(socket_path), before) << "what is in the way was changed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketPathFault,
    testing::Values(PathFault{"regular_file",
                              [](const std::string& folder) {
                                  std::ofstream(folder + "/" + std::string(socket_name))
                                      << "not a socket\n";
                                  return folder;
                              },
                              std::strerror(ECONNREFUSED)},
                    PathFault{"socket_nobody_listens_on",
                              [](const std::string& folder) {
                                  leave_dead_socket(folder + "/" + std::string(socket_name));
                                  return folder;
                              },
                              std::strerror(ECONNREFUSED)},
                    PathFault{"too_long_for_a_socket_address",
                              [](const std::string& folder) {
                                  std::string long_folder =
                                      folder + "/" +
                                      std::string(sizeof(sockaddr_un::sun_path), 'd');
                                  std::filesystem::create_directory(long_folder);
                                  return long_folder;
                              },
                              "socket path too long"}),
    CaseName{});

struct TmpdirCase {
    std::string name;
    // The client's TMPDIR (nullopt: unset) for the test's folder.
    std::function<std::optional<std::string>(const std::string& folder)> client_tmpdir;
    bool socket_in_tmp;  // the socket is the shared /tmp/CoreFxPipe_felvarin8
};

void PrintTo(const TmpdirCase& c, std::ostream* out) { *out << c.name; }

class Tmpdir : public Faults, public testing::WithParamInterface<TmpdirCase> {};

TEST_P(Tmpdir, ClientFindsTheSocketAtTheOnePath) {
    if (on_windows())
        GTEST_SKIP() << "TMPDIR places a Unix socket: the Windows client opens a named pipe";
    const TmpdirCase& c = GetParam();
    std::optional<SharedPathLock> lock;
    if (c.socket_in_tmp) {
        lock.emplace();
        ASSERT_EQ(lock->failure(), "");
    }
    const std::string socket_folder = c.socket_in_tmp ? "/tmp" : folder.path();
    const std::string socket_path = socket_folder + "/" + std::string(socket_name);
    const EnvironmentChanges client_environment = {{"TMPDIR", c.client_tmpdir(folder.path())}};

    // With no server, the reason names the path tried: one slash before the name.
    ChildProcess lone_client = start_client(client_environment);
    const FinishedProcess refused = finish_process(lone_client, deadline);
    EXPECT_EQ(refused.status.code, 1);
    EXPECT_EQ(refused.standard_error.rfind(connect_error + socket_path + ": ", 0), 0u)
        << refused.standard_error;

    // With a server there, the client reaches it.
    ChildProcess server = start_server({"A\\0"}, {{"TMPDIR", socket_folder}});
    ASSERT_TRUE(wait_until_ready(server, deadline));
    ChildProcess client = start_client(client_environment);
    const FinishedProcess finished = finish_process(client, deadline);
    EXPECT_EQ(finished.standard_output, connecting_line + label("A"));
    EXPECT_EQ(finished.standard_error, "");
    EXPECT_EQ(finished.status.code, 0);
    EXPECT_EQ(finish_process(server, deadline).status.code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Tmpdir,
    testing::Values(TmpdirCase{"unset", [](const std::string&) { return std::nullopt; }, true},
                    TmpdirCase{"empty", [](const std::string&) { return std::string(); }, true},
                    TmpdirCase{"ending_in_a_slash",
                               [](const std::string& folder) { return folder + "/"; }, false}),
    CaseName{});

}  // namespace
