// pipe-client against a real .NET NamedPipeServerStream, and a .NET NamedPipeClientStream against
// pipe-server: the ways .NET servers write and end, who may connect, and where the two sides meet.
// The .NET peer (tests/dotnet) is the program named by DOTNET_PIPE_PEER.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
using namespace std::string_view_literals;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr int killed_by_sigkill = 128 + 9;

const std::string& dotnet_peer() {
    static const std::string path = [] {
        std::string value = environment_or("DOTNET_PIPE_PEER", "");
        if (value.empty()) {
            std::fputs("DOTNET_PIPE_PEER must name the .NET peer (scripts/stages/test-dotnet)\n", stderr);
            std::abort();
        }
        return value;
    }();
    return path;
}

std::vector<std::string> with_peer(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {dotnet_peer()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// Everything a plain socket reader receives from the server at `path` until it closes.
std::optional<std::string> read_whole_stream(const std::string& path, Clock::time_point deadline) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) close(fd);
        return std::nullopt;
    }
    std::string bytes;
    read_at_least(fd, bytes, std::string::npos, deadline);
    close(fd);
    if (Clock::now() >= deadline) return std::nullopt;
    return bytes;
}

class DotnetPeer : public testing::Test {
  protected:
    TemporaryFolder folder;
    const EnvironmentChanges environment = {{"TMPDIR", folder.path()}};
    const Clock::time_point deadline = Clock::now() + 30s;

    std::string socket_path() const { return folder.path() + "/" + std::string(socket_name); }

    ChildProcess start_ready_peer(const std::vector<std::string>& arguments) {
        ChildProcess server = start_process(with_peer(arguments), environment);
        EXPECT_TRUE(wait_until_ready(server, deadline)) << "the .NET peer is not ready";
        return server;
    }

    FinishedProcess run_client(const EnvironmentChanges& client_environment) {
        ChildProcess client = start_client(client_environment);
        return finish_process(client, deadline);
    }
};

struct WriterCase {
    std::string name;
    std::vector<std::string> peer_arguments;  // the writer, then the writes
    std::string bytes_sent;
    std::string client_output;  // after the connecting line
};

void PrintTo(const WriterCase& c, std::ostream* out) { *out << c.name; }

class DotnetWriter : public DotnetPeer, public testing::WithParamInterface<WriterCase> {};

// What each way of writing puts on the wire, seen by a plain socket reader, and what the client
// then shows. Each write is flushed and read before the next, so each shows behind a label.
TEST_P(DotnetWriter, SendsTheseBytesAndTheClientShowsThem) {
    const WriterCase& c = GetParam();

    ChildProcess reader_server = start_ready_peer(c.peer_arguments);
    const std::optional<std::string> bytes = read_whole_stream(socket_path(), deadline);
    ASSERT_TRUE(bytes.has_value()) << "no whole stream from the .NET peer";
    EXPECT_EQ(*bytes, c.bytes_sent);
    EXPECT_EQ(finish_process(reader_server, deadline).status.code, 0);

    ChildProcess server = start_ready_peer(c.peer_arguments);
    const FinishedProcess finished = run_client(environment);
    EXPECT_EQ(finished.standard_output, connecting_line + c.client_output);
    EXPECT_EQ(finished.standard_error, "");
    EXPECT_EQ(finished.status.code, 0);
    EXPECT_EQ(finish_process(server, deadline).status.code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DotnetWriter,
    testing::Values(
        WriterCase{"raw_write_of_utf16le_bytes",
                   {"--writer", "raw", "Hi", "Yo\\0"},
                   utf16le(u"HiYo\0"sv),
                   label("Hi") + label("Yo")},
        // Encoding.Unicode sends its byte order mark, once, in a write of its own.
        WriterCase{"stream_writer_over_encoding_unicode",
                   {"--writer", "unicode", "Hi", "Yo\\0"},
                   "\xFF\xFE" + utf16le(u"HiYo\0"sv),
                   label(byte_order_mark) + label("Hi") + label("Yo")},
        WriterCase{"stream_writer_over_unicode_encoding_without_bom",
                   {"--writer", "unicode-no-bom", "Hi", "Yo\\0"},
                   utf16le(u"HiYo\0"sv),
                   label("Hi") + label("Yo")},
        // Flush ends the encoder's character: the first half of a pair is replaced at once.
        WriterCase{"stream_writer_flushing_half_a_surrogate_pair",
                   {"--writer", "unicode-no-bom", "x\\uD83D", "\\uDE00\\0"},
                   utf16le(u"x\uFFFD\uFFFD\0"sv),
                   label("x" + std::string(replacement_character)) + label(replacement_character)}),
    CaseName{});

struct EndingCase {
    std::string name;
    std::string end;
    int peer_status;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class DotnetEnding : public DotnetPeer, public testing::WithParamInterface<EndingCase> {};

// However the server ends, the client shows all it received and ends with status 0.
TEST_P(DotnetEnding, ClientShowsEverythingAndEndsNormally) {
    const EndingCase& c = GetParam();
    ChildProcess server = start_ready_peer({"--end", c.end, "A\\0", "B"});
    const FinishedProcess finished = run_client(environment);
    EXPECT_EQ(finished.standard_output, connecting_line + label("A") + label("B"));
    EXPECT_EQ(finished.standard_error, "");
    EXPECT_EQ(finished.status.code, 0);
    EXPECT_EQ(finish_process(server, deadline).status.code, c.peer_status);
}

INSTANTIATE_TEST_SUITE_P(Ends, DotnetEnding,
                         testing::Values(EndingCase{"dispose", "dispose", 0},
                                         EndingCase{"disconnect_then_dispose", "disconnect", 0},
                                         EndingCase{"process_killed", "kill-self",
                                                    killed_by_sigkill}),
                         CaseName{});

struct LargeWriteCase {
    std::string name;
    std::string writer;
};

void PrintTo(const LargeWriteCase& c, std::ostream* out) { *out << c.name; }

class DotnetLargeWrite : public DotnetPeer, public testing::WithParamInterface<LargeWriteCase> {};

// One write of 20,000 bytes reaches the client whole, in reads of 512 bytes, each behind a label.
TEST_P(DotnetLargeWrite, ArrivesWholeInReadsOf512Bytes) {
    constexpr int units = 10000;
    constexpr int units_per_read = 256;
    std::string text;
    for (int i = 0; i < units; ++i) text += static_cast<char>('a' + i % 26);

    ChildProcess server = start_ready_peer({"--writer", GetParam().writer, text});
    const FinishedProcess finished = run_client(environment);

    std::string expected = connecting_line;
    for (int start = 0; start < units; start += units_per_read) {
        expected += label(text.substr(static_cast<std::size_t>(start), units_per_read));
    }
    EXPECT_EQ(finished.standard_output, expected);
    EXPECT_EQ(finished.status.code, 0);
    EXPECT_EQ(finish_process(server, deadline).status.code, 0);
}

INSTANTIATE_TEST_SUITE_P(Writers, DotnetLargeWrite,
                         testing::Values(LargeWriteCase{"raw_write", "raw"},
                                         LargeWriteCase{"stream_writer", "unicode-no-bom"}),
                         CaseName{});

// Sets the process's file mode mask while it lives: the .NET peer started meanwhile gives its
// socket the mode it leaves.
class FileModeMask {
  public:
    explicit FileModeMask(mode_t mask) : previous_(umask(mask)) {}
    ~FileModeMask() { umask(previous_); }
    FileModeMask(const FileModeMask&) = delete;
    FileModeMask& operator=(const FileModeMask&) = delete;

  private:
    mode_t previous_;
};

TEST_F(DotnetPeer, CurrentUserOnlyServesItsOwnUser) {
    ChildProcess server = start_ready_peer({"--current-user-only", "A\\0"});
    const FinishedProcess finished = run_client(environment);
    EXPECT_EQ(finished.standard_output, connecting_line + label("A"));
    EXPECT_EQ(finished.status.code, 0);
    EXPECT_EQ(finish_process(server, deadline).status.code, 0);
}

struct OtherUserCase {
    std::string name;
    mode_t file_mode_mask;  // the server's: it gives the socket's mode
    bool current_user_only;
    int client_status;
    std::string client_output;         // after the connecting line
    std::string client_error_part;     // empty: standard error stays empty
    std::optional<int> server_status;  // nullopt: still waiting for a client, and stopped
};

void PrintTo(const OtherUserCase& c, std::ostream* out) { *out << c.name; }

class DotnetOtherUser : public DotnetPeer, public testing::WithParamInterface<OtherUserCase> {};

// Another user's client (run as nobody). On Unix, CurrentUserOnly lets it connect, and .NET then
// closes the connection unread: the client sees a server that closes at once.
TEST_P(DotnetOtherUser, IsServedOrTurnedAwayAsTheServerSays) {
    const OtherUserCase& c = GetParam();
    constexpr const char* setpriv = "/usr/bin/setpriv";
    if (geteuid() != 0 || access(setpriv, X_OK) != 0) {
        GTEST_SKIP() << "running the client as another user needs root and " << setpriv;
    }
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    std::vector<std::string> arguments = {"A\\0"};
    if (c.current_user_only) arguments.insert(arguments.begin(), "--current-user-only");
    ChildProcess server;
    {
        const FileModeMask mask(c.file_mode_mask);
        server = start_ready_peer(arguments);
    }
    ChildProcess client = start_process(
        {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", target().client},
        environment);
    const FinishedProcess finished = finish_process(client, deadline);
    if (!c.server_status) kill(server.pid, SIGTERM);
    const FinishedProcess server_finished = finish_process(server, deadline);

    EXPECT_EQ(finished.standard_output, connecting_line + c.client_output);
    EXPECT_EQ(finished.status.code, c.client_status);
    if (c.client_error_part.empty()) {
        EXPECT_EQ(finished.standard_error, "");
    } else {
        EXPECT_NE(finished.standard_error.find(c.client_error_part), std::string::npos)
            << finished.standard_error;
    }
    if (c.server_status) {
        EXPECT_EQ(server_finished.status.code, *c.server_status) << server_finished.standard_error;
    }
    if (c.current_user_only) {
        EXPECT_NE(server_finished.standard_error.find("user id 65534"), std::string::npos)
            << server_finished.standard_error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DotnetOtherUser,
    testing::Values(OtherUserCase{"socket_mode_from_umask_022_refuses", 022, false, 1, "",
                                  "CoreFxPipe_felvarin8: Permission denied\n", std::nullopt},
                    OtherUserCase{"socket_open_to_all_serves", 0, false, 0, label("A"), "", 0},
                    OtherUserCase{"current_user_only_closes_unserved", 0, true, 0, "", "", 1}),
    CaseName{});

struct TmpdirCase {
    std::string name;
    bool unset;  // else TMPDIR is the test's folder, or empty when that is ""
    bool own_folder;
};

void PrintTo(const TmpdirCase& c, std::ostream* out) { *out << c.name; }

class DotnetTmpdir : public DotnetPeer, public testing::WithParamInterface<TmpdirCase> {};

// The .NET server and the client, given the same TMPDIR, meet at the same socket.
TEST_P(DotnetTmpdir, ServerAndClientMeetAtOneSocket) {
    const TmpdirCase& c = GetParam();
    std::optional<SharedPathLock> lock;
    if (!c.own_folder) {
        lock.emplace();
        ASSERT_EQ(lock->failure(), "");
    }
    const EnvironmentChanges both = {
        {"TMPDIR",
         c.unset ? std::nullopt : std::optional<std::string>(c.own_folder ? folder.path() : "")}};
    const std::string expected_path =
        c.own_folder ? socket_path() : std::string(shared_socket_path);

    ChildProcess server = start_process(with_peer({"A\\0"}), both);
    ASSERT_TRUE(wait_until_ready(server, deadline));
    struct stat socket_status = {};
    EXPECT_EQ(stat(expected_path.c_str(), &socket_status), 0) << "no socket at " << expected_path;
    EXPECT_TRUE(S_ISSOCK(socket_status.st_mode));

    const FinishedProcess finished = run_client(both);
    EXPECT_EQ(finished.standard_output, connecting_line + label("A"));
    EXPECT_EQ(finished.standard_error, "");
    EXPECT_EQ(finish_process(server, deadline).status.code, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DotnetTmpdir,
                         testing::Values(TmpdirCase{"unset", true, false},
                                         TmpdirCase{"empty", false, false},
                                         TmpdirCase{"own_folder", false, true}),
                         CaseName{});

// A .NET NamedPipeClientStream(".", "felvarin8") receives exactly the bytes pipe-server wrote,
// whatever they are: odd bytes, lone surrogates and a large copy of standard input included.
TEST_F(DotnetPeer, DotnetClientReceivesExactlyWhatPipeServerWrote) {
    std::string copied(100000, '\0');
    for (std::size_t i = 0; i < copied.size(); ++i) copied[i] = static_cast<char>(i * 7 % 251);

    ChildProcess server = start_process(
        {target().server, "--stdin", "A\\0", "Grüße, 😀\\0", "\\uDE00\\x41", "\\xFF"}, environment);
    ASSERT_TRUE(wait_until_ready(server, deadline));
    ChildProcess client = start_process(with_peer({"--read"}), environment);
    std::thread feeder([&server, &copied] {
        std::size_t written = 0;
        while (written < copied.size()) {
            const ssize_t n =
                write(server.stdin_fd, copied.data() + written, copied.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        close_fd(server.stdin_fd);
    });
    const FinishedProcess finished = finish_process(client, deadline);
    feeder.join();

    const std::string expected = utf16le(u"A\0Grüße, 😀\0\xDE00"sv) + "\x41\xFF" + copied;
    EXPECT_EQ(finished.standard_output.size(), expected.size());
    EXPECT_TRUE(finished.standard_output == expected) << "the bytes differ";
    EXPECT_EQ(finished.standard_error, "");
    EXPECT_EQ(finished.status.code, 0);
    EXPECT_EQ(finish_process(server, deadline).status.code, 0);
}

}  // namespace
