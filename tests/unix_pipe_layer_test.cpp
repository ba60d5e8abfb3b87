/*
 * Checks how a Windows named pipe path becomes a Unix socket path, and how CreateFileW, ReadFile,
 * PeekNamedPipe and CloseHandle behave on top of such a socket. The path cases call
 * socket_path_for_pipe_path directly and need no server. The other tests mostly play both ends in
 * one thread: TMPDIR points to a private folder, the test listens there, opens the pipe, accepts
 * the connection, then writes as the server and reads or peeks as the client. A table of steps
 * drives the read-ahead cases. Failures are checked twice, by the Windows error code and by the
 * reason text kept beside it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "last_error.h"
#include "last_error_state.h"
#include "pipe_socket_path.h"
#include "windows_api.h"

namespace {

// A row is either a success, with expected_error 0 and a path, or a failure, with an error code
// and an empty path. A null tmpdir stands for an unset variable, which is a different input from
// an empty one though both give /tmp.
struct SocketPathCase {
    const char* name;
    std::wstring pipe_path;
    const char* tmpdir;
    DWORD expected_error;
    std::string expected_path;
};

// Has to be defined before the table below, which keeps its c_str() pointer: objects in one source
// file are initialized in order. The folder is 105 characters and "/CoreFxPipe_felvarin8" adds 21,
// so the path of 126 does not fit the 107 that Linux allows.
const std::string long_folder = "/tmp/" + std::string(100, 'd');

// The failures separate what is wrong: a well-formed path to another host gives ERROR_BAD_NETPATH,
// a bad pipe name ERROR_INVALID_NAME, and a path of another shape ERROR_BAD_PATHNAME. A missing
// server counts as bad shape, not as another machine. A slash in the name is refused because it
// would lead out of the folder on Unix. The name is stored as UTF-8, so U+00E9 becomes the two
// bytes C3 A9.
const SocketPathCase socket_path_cases[] = {
    {"loopback_address", L"\\\\127.0.0.1\\pipe\\felvarin8", "/run/x", 0,
     "/run/x/CoreFxPipe_felvarin8"},
    {"tmpdir_ending_in_a_slash", L"\\\\127.0.0.1\\pipe\\felvarin8", "/run/x/", 0,
     "/run/x/CoreFxPipe_felvarin8"},
    {"tmpdir_unset", L"\\\\127.0.0.1\\pipe\\felvarin8", nullptr, 0, "/tmp/CoreFxPipe_felvarin8"},
    {"tmpdir_empty", L"\\\\127.0.0.1\\pipe\\felvarin8", "", 0, "/tmp/CoreFxPipe_felvarin8"},
    {"dot", L"\\\\.\\pipe\\a", "/t", 0, "/t/CoreFxPipe_a"},
    {"localhost_and_any_case_of_pipe", L"\\\\localhost\\PIPE\\a", "/t", 0, "/t/CoreFxPipe_a"},
    {"localhost_in_capitals", L"\\\\LOCALHOST\\pipe\\a", "/t", 0, "/t/CoreFxPipe_a"},
    {"host_name_in_any_case", L"\\\\ThisHost\\pipe\\a", "/t", 0, "/t/CoreFxPipe_a"},
    {"name_outside_ascii", L"\\\\.\\pipe\\\u00E9", "/t", 0, "/t/CoreFxPipe_\xC3\xA9"},
    {"another_machine", L"\\\\otherhost\\pipe\\a", "/t", ERROR_BAD_NETPATH, ""},
    {"empty_name", L"\\\\.\\pipe\\", "/t", ERROR_INVALID_NAME, ""},
    {"name_with_a_slash", L"\\\\.\\pipe\\..\\/etc/x", "/t", ERROR_INVALID_NAME, ""},
    {"name_with_a_backslash", L"\\\\.\\pipe\\a\\b", "/t", ERROR_INVALID_NAME, ""},
    {"not_a_pipe", L"\\\\.\\share\\a", "/t", ERROR_BAD_PATHNAME, ""},
    {"a_file", L"C:\\file", "/t", ERROR_BAD_PATHNAME, ""},
    {"no_server", L"\\\\\\pipe\\a", "/t", ERROR_BAD_PATHNAME, ""},
    {"too_long_for_a_socket_address", L"\\\\.\\pipe\\felvarin8", long_folder.c_str(),
     ERROR_FILENAME_EXCED_RANGE, ""},
};

// Names the case in test reports instead of dumping its bytes.
void PrintTo(const SocketPathCase& c, std::ostream* out) { *out << c.name; }

class SocketPath : public testing::TestWithParam<SocketPathCase> {};

TEST_P(SocketPath, IsWhereDotNetPutsIt) {
    const SocketPathCase& c = GetParam();
    // The folder and host name are passed in, so no case depends on the environment or on the
    // machine that runs it. The host is given in small letters, while one row spells it
    // "ThisHost".
    const PipeSocketPath found = socket_path_for_pipe_path(c.pipe_path, c.tmpdir, "thishost");
    EXPECT_EQ(found.error, c.expected_error) << found.reason;
    EXPECT_EQ(found.path, c.expected_path);
    // A reason is present exactly when there is an error, so callers may print it without a check
    // of their own.
    EXPECT_EQ(found.reason.empty(), c.expected_error == 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketPath, testing::ValuesIn(socket_path_cases), CaseName{});

TEST(SocketPath, TooLongNamesThePathAndTheLimit) {
    const PipeSocketPath found =
        socket_path_for_pipe_path(L"\\\\.\\pipe\\felvarin8", long_folder.c_str(), "");
    EXPECT_NE(found.reason.find(long_folder + "/CoreFxPipe_felvarin8"), std::string::npos);
    // One byte of sun_path is left for the terminating zero, hence the limit in the message is its
    // size less one. Taking it from sizeof keeps the test right on platforms where the array has
    // another length.
    EXPECT_NE(found.reason.find(std::to_string(sizeof(sockaddr_un::sun_path) - 1)),
              std::string::npos)
        << found.reason;
}

// The socket that the layer keeps in a handle, for a server's side of the test to use.
int socket_of(HANDLE pipe) { return static_cast<int>(reinterpret_cast<std::intptr_t>(pipe)); }

// A listening socket at $TMPDIR/CoreFxPipe_NAME in a folder of the test's own.
class PipeLayer : public testing::Test {
  protected:
    // Must run before a pipe is opened, because the layer finds the socket's folder through
    // TMPDIR.
    void SetUp() override { setenv("TMPDIR", folder_.path().c_str(), 1); }
    void TearDown() override {
        // Tests that never listened, or that closed the listener themselves, leave -1 here.
        if (listener_ >= 0) close(listener_);
        unsetenv("TMPDIR");
    }
    // ASSERT_EQ returns from the function it stands in, so this helper has to return void, and a
    // failure here does not by itself stop the test that called it.
    void listen_on_socket() {
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = socket_address(socket_path_);
        ASSERT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // The backlog lets a client's connect finish before accept is called. That is why a test
        // can open the pipe and then accept it in the same thread without a deadlock.
        ASSERT_EQ(listen(listener_, 1), 0);
    }
    static HANDLE open_pipe() {
        return CreateFileW(L"\\\\127.0.0.1\\pipe\\layer", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    }

    TemporaryFolder folder_;
    // Built from folder_, so it must stay declared after it: members are initialized in the order
    // of their declaration.
    const std::string socket_path_ = folder_.path() + "/CoreFxPipe_layer";
    int listener_ = -1;
};

TEST_F(PipeLayer, ReadsWhatTheServerWritesThenReportsTheClosedEnd) {
    listen_on_socket();
    const HANDLE pipe = open_pipe();
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << last_error_reason();
    const int server = accept(listener_, nullptr, nullptr);
    ASSERT_EQ(write(server, "abc", 3), 3);

    char buffer[512];
    // 99 is a count that no correct call here gives, so a count left unwritten shows up as a
    // failure.
    DWORD bytes_read = 99;
    // The read asks for 512 bytes and gets 3: it returns what has arrived and does not wait to
    // fill the buffer.
    ASSERT_EQ(ReadFile(pipe, buffer, sizeof buffer, &bytes_read, nullptr), TRUE);
    EXPECT_EQ(std::string(buffer, bytes_read), "abc");

    close(server);
    EXPECT_EQ(ReadFile(pipe, buffer, sizeof buffer, &bytes_read, nullptr), FALSE);
    EXPECT_EQ(bytes_read, 0u);
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
}

TEST_F(PipeLayer, MissingServerNamesTheSocketPath) {
    // Nothing listens and no socket file exists, so the connection fails with ENOENT. The reason
    // has to carry the Unix path, since the Windows error code alone would not tell where the
    // layer looked.
    EXPECT_EQ(open_pipe(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(last_error_reason(), socket_path_ + ": No such file or directory");
}

// A socket file that nobody listens on is a server that is gone: on Windows, a pipe that no server
// holds is not found.
TEST_F(PipeLayer, RefusedConnectionIsAPipeNotFound) {
    listen_on_socket();
    // Closing a listening socket does not remove its file, so the connection is refused instead of
    // finding no file. Both cases give the same Windows error and differ only in the reason.
    close(listener_);
    // Keeps TearDown from closing the same descriptor number again, which may by then belong to
    // something else.
    listener_ = -1;
    EXPECT_EQ(open_pipe(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(last_error_reason(), socket_path_ + ": " + std::strerror(ECONNREFUSED));
}

TEST_F(PipeLayer, SocketIsNeverAStandardStream) {
    listen_on_socket();
    const int saved_input = dup(STDIN_FILENO);
    // A new descriptor gets the lowest free number, so with standard input closed the layer's
    // socket would land on 0 unless it is moved above 2.
    close(STDIN_FILENO);
    const HANDLE pipe = open_pipe();
    // Standard input is put back before the first assertion, because a failed ASSERT returns from
    // the test at once.
    dup2(saved_input, STDIN_FILENO);
    close(saved_input);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << last_error_reason();
    EXPECT_GT(reinterpret_cast<std::intptr_t>(pipe), 2);
    EXPECT_EQ(CloseHandle(pipe), TRUE);
}

// The handler does nothing but has to exist: the default action of SIGUSR1 ends the process, and
// an ignored signal would not interrupt read().
void ignore_signal(int) {}

TEST_F(PipeLayer, ReadInterruptedBySignalGoesOn) {
    listen_on_socket();
    const HANDLE pipe = open_pipe();
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << last_error_reason();
    const int server = accept(listener_, nullptr, nullptr);

    struct sigaction action = {};
    action.sa_handler = ignore_signal;  // without SA_RESTART, so read() returns EINTR
    struct sigaction previous = {};
    sigaction(SIGUSR1, &action, &previous);
    // Taken before the other thread starts, so the signal goes to the thread that waits in
    // ReadFile and not to the writer.
    const pthread_t reader = pthread_self();
    std::thread writer([&] {
        // The first pause gives ReadFile time to block. The second leaves the interrupted read
        // without data, so the layer has to start waiting again before the byte comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(write(server, "z", 1), 1);
    });
    char buffer[16];
    DWORD bytes_read = 0;
    // EXPECT and not ASSERT while the writer runs: an early return would destroy a thread that was
    // not joined, which ends the process.
    EXPECT_EQ(ReadFile(pipe, buffer, sizeof buffer, &bytes_read, nullptr), TRUE)
        << last_error_reason();
    EXPECT_EQ(bytes_read, 1u);
    // Joined before the old signal action returns and the server's descriptor is closed, because
    // the writer uses both.
    writer.join();
    sigaction(SIGUSR1, &previous, nullptr);
    close(server);
}

TEST_F(PipeLayer, PeekTellsWithoutWaitingWhetherAReadWould) {
    listen_on_socket();
    const HANDLE pipe = open_pipe();
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << last_error_reason();
    const int server = accept(listener_, nullptr, nullptr);
    // A peek that waited would see these bytes instead of none.
    std::thread late_writer([&] {
        // Long enough for the peek below to finish first. A slow machine that delays the peek past
        // this pause would see 4 bytes where 0 are expected.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(write(server, "late", 4), 4);
    });
    DWORD available = 99;
    DWORD peeked = 99;
    DWORD left_in_message = 99;
    EXPECT_EQ(PeekNamedPipe(pipe, nullptr, 0, &peeked, &available, &left_in_message), TRUE)
        << last_error_reason();
    EXPECT_EQ(available, 0u);
    EXPECT_EQ(peeked, 0u);
    EXPECT_EQ(left_in_message, 0u);
    late_writer.join();

    // Asked again, the peek counts the same bytes; the read then returns them once.
    for (int peek = 0; peek < 2; ++peek) {
        ASSERT_EQ(PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr), TRUE);
        EXPECT_EQ(available, 4u);
    }
    char buffer[512];
    DWORD bytes_read = 0;
    ASSERT_EQ(ReadFile(pipe, buffer, sizeof buffer, &bytes_read, nullptr), TRUE);
    EXPECT_EQ(std::string(buffer, bytes_read), "late");
    ASSERT_EQ(PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr), TRUE);
    EXPECT_EQ(available, 0u);
    close(server);
    EXPECT_EQ(CloseHandle(pipe), TRUE);
}

// One step of a read-ahead case: the server writes `count` more bytes of the stream, closes, or
// closes with a byte of the client's unread (which resets the connection); or the client peeks,
// expecting `expected` bytes ready, or reads `count` bytes, expecting `expected`; or either fails
// for the reason `failure` names.
enum class Step { server_writes, server_closes, server_resets, peek, read };
// Both kinds of failure give ERROR_BROKEN_PIPE; only the reason text tells them apart.
enum class Failure { none, closed, reset };
// The defaults let a row stop early: {Step::server_closes} needs no numbers, and {Step::peek, 0,
// 700} expects success with 700 bytes ready. The 0 there only fills the place of count, which a
// peek does not use.
struct LayerStep {
    Step step;
    DWORD count = 0;
    DWORD expected = 0;
    Failure failure = Failure::none;
};

struct ReadAheadCase {
    const char* name;
    std::vector<LayerStep> steps;
};

// The expected counts rest on a layer that holds at most 65536 bytes ahead. It is also the size of
// the test's buffer, so no read step may ask for more.
constexpr DWORD read_ahead_bytes = 64 * 1024;

// Reads drain the held bytes before they touch the socket. With 1000 bytes written and 512 read,
// 488 are held; after 1000 more arrive, a read of 512 still gets 488, and the next ones 512 and
// 488. In the large case 98304 bytes are written: after a read of 512, a read of 65536 gets the
// 65024 still held, and 32768 remain in the socket. A closed end is reported as often as it is
// asked for, a reset by one read only.
const ReadAheadCase read_ahead_cases[] = {
    {"reads_take_from_the_read_ahead_as_they_ask_then_the_end",
     {{Step::server_writes, 700},
      {Step::server_closes},
      {Step::peek, 0, 700},
      {Step::read, 100, 100},
      {Step::read, 512, 512},
      {Step::peek, 0, 88},
      {Step::read, 512, 88},
      {Step::peek, 0, 0, Failure::closed},
      {Step::peek, 0, 0, Failure::closed},
      {Step::read, 512, 0, Failure::closed}}},
    {"peek_counts_what_the_socket_holds_beyond_a_full_read_ahead",
     {{Step::server_writes, read_ahead_bytes + 32768},
      {Step::peek, 0, read_ahead_bytes + 32768},
      {Step::read, 512, 512},
      {Step::peek, 0, read_ahead_bytes + 32768 - 512},
      {Step::read, read_ahead_bytes, read_ahead_bytes - 512},
      {Step::peek, 0, 32768},
      {Step::read, read_ahead_bytes, 32768},
      {Step::peek, 0, 0},
      {Step::server_closes},
      {Step::read, 512, 0, Failure::closed}}},
    {"a_read_takes_no_more_than_is_held",
     {{Step::server_writes, 1000},
      {Step::read, 512, 512},
      {Step::server_writes, 1000},
      {Step::read, 512, 488},
      {Step::read, 512, 512},
      {Step::read, 512, 488},
      {Step::peek, 0, 0},
      {Step::server_closes},
      {Step::read, 512, 0, Failure::closed}}},
    {"a_reset_comes_after_the_held_bytes_once",
     {{Step::server_writes, 700},
      {Step::server_resets},
      {Step::read, 512, 512},
      {Step::peek, 0, 188},
      {Step::read, 512, 188},
      {Step::peek, 0, 0, Failure::reset},
      {Step::read, 512, 0, Failure::reset},
      {Step::read, 512, 0, Failure::closed}}},
};

void PrintTo(const ReadAheadCase& c, std::ostream* out) { *out << c.name; }

// Takes the parameter through WithParamInterface because PipeLayer is already a testing::Test;
// TestWithParam would bring in a second one.
class ReadAhead : public PipeLayer, public testing::WithParamInterface<ReadAheadCase> {};

TEST_P(ReadAhead, ServesTheStreamInOrderWithTheCountsAndEndsOfASocket) {
    listen_on_socket();
    const HANDLE pipe = open_pipe();
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << last_error_reason();
    int server = accept(listener_, nullptr, nullptr);
    std::string sent;
    std::string received;
    std::vector<char> buffer(read_ahead_bytes);
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const LayerStep& step = GetParam().steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        DWORD count = 99;
        BOOL done = TRUE;
        switch (step.step) {
            case Step::server_writes: {
                const std::size_t start = sent.size();
                // Each letter depends on the byte's place in the whole stream, so a lost, doubled
                // or swapped block shows in the final comparison. A second write that starts at
                // byte 1000 begins with 'l', since 1000 % 23 is 11. Losing 512 bytes would shift
                // the letters by 6.
                for (DWORD n = 0; n < step.count; ++n)
                    sent += static_cast<char>('a' + (start + n) % 23);
                // No one reads while this writes, so the amount has to fit the socket's buffers; a
                // larger step would block the test for good.
                ASSERT_EQ(write(server, sent.data() + start, step.count),
                          static_cast<ssize_t>(step.count));
                // Continues the loop over the steps, past the checks below, which concern only the
                // client's calls.
                continue;
            }
            case Step::server_resets:
                // The byte goes from client to server, straight into the socket and around the
                // layer, so it never becomes part of what the client receives.
                ASSERT_EQ(write(socket_of(pipe), "x", 1), 1);
                [[fallthrough]];
            case Step::server_closes:
                close(server);
                server = -1;
                continue;
            case Step::peek:
                done = PeekNamedPipe(pipe, nullptr, 0, nullptr, &count, nullptr);
                break;
            case Step::read:
                done = ReadFile(pipe, buffer.data(), step.count, &count, nullptr);
                if (done == TRUE) received.append(buffer.data(), count);
                break;
        }
        if (step.failure == Failure::none) {
            // Stops at the first wrong step, since the counts of later steps depend on it.
            ASSERT_EQ(done, TRUE) << last_error_reason();
            EXPECT_EQ(count, step.expected);
        } else {
            // For a failed step only the error and its reason are compared; the count is not.
            ASSERT_EQ(done, FALSE);
            EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
            EXPECT_EQ(last_error_reason(), step.failure == Failure::closed
                                               ? "the server closed its end of the pipe"
                                               : std::strerror(ECONNRESET));
        }
    }
    // Holds only if a case reads everything it writes, so the read steps of a new row must add up
    // to its writes, as 100 + 512 + 88 make 700.
    EXPECT_EQ(received, sent);
    if (server >= 0) close(server);
    EXPECT_EQ(CloseHandle(pipe), TRUE);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadAhead, testing::ValuesIn(read_ahead_cases), CaseName{});

// The kernel hands out a pending socket error once, and here the peek takes it. The layer has to
// remember it for the next read, or the reset would look like an ordinary close. After that read
// has reported it, the pipe simply counts as closed.
TEST_F(PipeLayer, ErrorMetByAPeekIsReportedByTheNextReadOnce) {
    listen_on_socket();
    const HANDLE pipe = open_pipe();
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << last_error_reason();
    const int server = accept(listener_, nullptr, nullptr);
    // A socket closed with bytes it never read resets its peer's connection.
    ASSERT_EQ(write(socket_of(pipe), "x", 1), 1);
    close(server);
    const std::string reset = std::strerror(ECONNRESET);

    DWORD available = 0;
    EXPECT_EQ(PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr), FALSE);
    EXPECT_EQ(last_error_reason(), reset);
    char buffer[16];
    DWORD bytes_read = 0;
    EXPECT_EQ(ReadFile(pipe, buffer, sizeof buffer, &bytes_read, nullptr), FALSE);
    EXPECT_EQ(last_error_reason(), reset);
    EXPECT_EQ(ReadFile(pipe, buffer, sizeof buffer, &bytes_read, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_EQ(last_error_reason(), "the server closed its end of the pipe");
    EXPECT_EQ(CloseHandle(pipe), TRUE);
}

TEST_F(PipeLayer, EachOpenPipeHasItsOwnReadAhead) {
    listen_on_socket();
    const HANDLE first = open_pipe();
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << last_error_reason();
    // Accepted before the second pipe is opened, so it is certain which server end belongs to
    // which client.
    const int first_server = accept(listener_, nullptr, nullptr);
    const HANDLE second = open_pipe();
    ASSERT_NE(second, INVALID_HANDLE_VALUE) << last_error_reason();
    const int second_server = accept(listener_, nullptr, nullptr);
    ASSERT_EQ(write(first_server, "one", 3), 3);
    ASSERT_EQ(write(second_server, "two!", 4), 4);

    DWORD available = 0;
    ASSERT_EQ(PeekNamedPipe(first, nullptr, 0, nullptr, &available, nullptr), TRUE);
    EXPECT_EQ(available, 3u);
    ASSERT_EQ(PeekNamedPipe(second, nullptr, 0, nullptr, &available, nullptr), TRUE);
    EXPECT_EQ(available, 4u);
    char buffer[16];
    DWORD bytes_read = 0;
    // The pipes hold different lengths and are read in the reverse order of writing, so a buffer
    // shared between them would give the wrong count or text.
    ASSERT_EQ(ReadFile(second, buffer, sizeof buffer, &bytes_read, nullptr), TRUE);
    EXPECT_EQ(std::string(buffer, bytes_read), "two!");
    ASSERT_EQ(ReadFile(first, buffer, sizeof buffer, &bytes_read, nullptr), TRUE);
    EXPECT_EQ(std::string(buffer, bytes_read), "one");
    close(first_server);
    close(second_server);
    EXPECT_EQ(CloseHandle(first), TRUE);
    EXPECT_EQ(CloseHandle(second), TRUE);
}

// Every call on a handle that the layer never gave out, or no longer has, fails as Windows fails
// it, whatever the calls before it left behind.
TEST_F(PipeLayer, HandleItDoesNotHaveIsInvalid) {
    listen_on_socket();
    const HANDLE open = open_pipe();
    ASSERT_NE(open, INVALID_HANDLE_VALUE) << last_error_reason();
    // A call that reached the open pipe would take this byte instead of waiting.
    const int open_server = accept(listener_, nullptr, nullptr);
    ASSERT_EQ(write(open_server, "x", 1), 1);
    const HANDLE closed = open_pipe();
    ASSERT_NE(closed, INVALID_HANDLE_VALUE) << last_error_reason();
    DWORD available = 0;
    // Makes this pipe the last one used before it is closed, so anything the layer remembers about
    // its latest handle would be out of date in the loop below.
    ASSERT_EQ(PeekNamedPipe(closed, nullptr, 0, nullptr, &available, nullptr), TRUE);
    ASSERT_EQ(CloseHandle(closed), TRUE);

    // The last entry matters because a descriptor is an int: with the open pipe's socket at 7, the
    // handle is 0x100000007, and cutting it to 32 bits would give 7 and reach the open pipe. The
    // layer has to compare the whole value.
    const std::pair<const char*, HANDLE> handles[] = {
        {"INVALID_HANDLE_VALUE", INVALID_HANDLE_VALUE},
        {"never given out", reinterpret_cast<HANDLE>(std::intptr_t{1000})},
        {"closed just after its last use", closed},
        {"an open pipe's socket above the low 32 bits",
         reinterpret_cast<HANDLE>((std::intptr_t{1} << 32) | socket_of(open))},
    };
    for (const auto& [name, handle] : handles) {
        SCOPED_TRACE(name);
        char buffer[16];
        DWORD bytes_read = 99;
        // Clears what the call before left, so the error checked below can only come from this
        // call.
        set_last_error(0, "");
        EXPECT_EQ(ReadFile(handle, buffer, sizeof buffer, &bytes_read, nullptr), FALSE);
        EXPECT_EQ(bytes_read, 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(last_error_reason(), "not a handle of an open pipe");
        set_last_error(0, "");
        EXPECT_EQ(PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(last_error_reason(), "not a handle of an open pipe");
        set_last_error(0, "");
        // A close that reached the wrong descriptor would do its harm silently; the peek after the
        // loop would then fail or count something other than the one byte.
        EXPECT_EQ(CloseHandle(handle), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    ASSERT_EQ(PeekNamedPipe(open, nullptr, 0, nullptr, &available, nullptr), TRUE);
    EXPECT_EQ(available, 1u) << "the open pipe touched by a call on another handle";
    close(open_server);
    EXPECT_EQ(CloseHandle(open), TRUE);
}

TEST(PipeLayerArguments, OnlyWhatAPipeClientAsksForIsTaken) {
    char buffer[4];
    DWORD bytes_read = 0;
    EXPECT_EQ(ReadFile(reinterpret_cast<HANDLE>(std::intptr_t{1000}), buffer, sizeof buffer,
                       &bytes_read, nullptr),
              FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DWORD available = 0;
    EXPECT_EQ(PeekNamedPipe(reinterpret_cast<HANDLE>(std::intptr_t{1000}), nullptr, 0, nullptr,
                            &available, nullptr),
              FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Only the count is told, never the bytes.
    EXPECT_EQ(PeekNamedPipe(reinterpret_cast<HANDLE>(std::intptr_t{1000}), buffer, sizeof buffer,
                            nullptr, &available, nullptr),
              FALSE);
    // The handle is as unknown as in the calls above, yet the error is about the parameter: the
    // request for bytes is refused before the handle is looked up.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // The test starts no server for this pipe, so a layer that tried to connect first would report
    // a missing file. The expected error shows that the way of opening is checked beforehand.
    EXPECT_EQ(
        CreateFileW(L"\\\\.\\pipe\\a", GENERIC_READ, 0, nullptr, 2 /* CREATE_ALWAYS */, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Overlapped handles are refused when opened; the reads in these tests pass no OVERLAPPED and
    // wait for their result.
    EXPECT_EQ(CreateFileW(L"\\\\.\\pipe\\a", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                          0x40000000 /* FILE_FLAG_OVERLAPPED */, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
