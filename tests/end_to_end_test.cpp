// Runs the real pipe-client against the real pipe-server for each case of end_to_end_cases.txt and
// compares the exact bytes of standard output, standard error and the exit status.
//
// The programs under test come from the environment as program_under_test.h tells, and so do
// PIPE_TEST_SERVER_ARGS (options put before each case's own), PIPE_TEST_PEER (the server's name
// in "not-with" marks, pipe-server by default) and PIPE_TEST_TIMEOUT_SECONDS.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "case_name.h"
#include "child_process.h"
#include "client_output.h"
#include "program_under_test.h"

namespace {

struct CaseSettings {
    std::string server_options = environment_or("PIPE_TEST_SERVER_ARGS", "");
    std::string peer = environment_or("PIPE_TEST_PEER", "pipe-server");
    std::chrono::seconds timeout{std::stoi(environment_or("PIPE_TEST_TIMEOUT_SECONDS", "20"))};
};

const CaseSettings& settings() {
    static const CaseSettings configured;
    return configured;
}

struct EndToEndCase {
    std::string name;
    std::string platform;            // empty: every platform
    std::string not_with_this_peer;  // why the server under test cannot run the case
    std::string not_under_wine;      // why Wine cannot run the case
    bool start_server = true;
    std::vector<std::string> server_arguments;
    std::vector<std::string> writes;  // in pipe-server's notation
    std::vector<std::string> client_arguments;
    std::string expected_output;  // after the connecting line
    int expected_status = 0;
    std::string expected_error_start;  // empty: standard error stays empty
    std::string expected_error_part;   // a part of that line, where its start cannot say why
    bool shown_while_open = false;
    bool paced = false;
    bool unprivileged_client = false;
    std::vector<std::size_t> output_size_at_write;  // of expected_output, as each write begins
};

std::vector<std::string> split_words(const std::string& text) {
    std::istringstream words(text);
    std::vector<std::string> result;
    for (std::string word; words >> word;) result.push_back(word);
    return result;
}

void append_utf8(std::string& text, unsigned long scalar) {
    if (scalar < 0x80) {
        text += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        text += static_cast<char>(0xC0 | (scalar >> 6));
        text += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (scalar >> 12));
        text += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

// Expected text: \\ \n \r \t and \uXXXX (a character of the Basic Multilingual Plane) are
// escapes; everything else stands for itself.
std::string unescape_expected(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            result += text[i];
            continue;
        }
        const char escape = text[++i];
        if (escape == 'u') {
            append_utf8(result, std::stoul(text.substr(i + 1, 4), nullptr, 16));
            i += 4;
        } else {
            result += escape == 'n' ? '\n' : escape == 'r' ? '\r' : escape == 't' ? '\t' : escape;
        }
    }
    return result;
}

// pipe-server's notation with every character outside ASCII as \u escapes, so that the
// argument survives any command line, Windows' included.
std::string ascii_write_argument(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            result += text[i++];
            continue;
        }
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        unsigned long scalar = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            scalar = (scalar << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += length;
        char escaped[32];
        if (scalar >= 0x10000) {
            std::snprintf(escaped, sizeof escaped, "\\u%04lX\\u%04lX",
                          0xD800 + ((scalar - 0x10000) >> 10),
                          0xDC00 + ((scalar - 0x10000) & 0x3FF));
        } else {
            std::snprintf(escaped, sizeof escaped, "\\u%04lX", scalar);
        }
        result += escaped;
    }
    return result;
}

std::string repeated(const std::string& text, int count) {
    std::string result;
    for (int i = 0; i < count; ++i) result += text;
    return result;
}

std::vector<EndToEndCase> load_cases() {
    std::ifstream file(END_TO_END_CASES_PATH);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", END_TO_END_CASES_PATH);
        std::abort();
    }
    std::vector<EndToEndCase> cases;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream key_words(line.substr(0, colon));
        std::string key;
        int count = 1;
        key_words >> key >> count;
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        const std::string value_repeated = repeated(value, count);

        if (key == "case") {
            cases.push_back({});
            cases.back().name = value;
            continue;
        }
        if (cases.empty()) continue;
        EndToEndCase& c = cases.back();
        if (key == "platform") {
            c.platform = value;
        } else if (key == "not-with") {
            const std::vector<std::string> words = split_words(value);
            if (!words.empty() && words[0] == settings().peer) c.not_with_this_peer = value;
        } else if (key == "not-under-wine") {
            c.not_under_wine = value;
        } else if (key == "server") {
            c.start_server = value != "none";
        } else if (key == "server-args") {
            c.server_arguments = split_words(value);
        } else if (key == "write") {
            c.writes.push_back(ascii_write_argument(value_repeated));
            c.output_size_at_write.push_back(c.expected_output.size());
        } else if (key == "client-args") {
            c.client_arguments = split_words(value);
        } else if (key == "piece") {
            c.expected_output += std::string(message_label) + unescape_expected(value_repeated);
        } else if (key == "text") {
            c.expected_output += unescape_expected(value_repeated);
        } else if (key == "status") {
            c.expected_status = std::stoi(value);
        } else if (key == "stderr") {
            c.expected_error_start = unescape_expected(value);
        } else if (key == "stderr-has") {
            c.expected_error_part = unescape_expected(value);
        } else if (key == "shown-while-open") {
            c.shown_while_open = value == "yes";
        } else if (key == "paced") {
            c.paced = value == "yes";
        } else if (key == "unprivileged-client") {
            c.unprivileged_client = value == "yes";
        } else {
            std::fprintf(stderr, "%s: unknown field \"%s\"\n", END_TO_END_CASES_PATH, key.c_str());
            std::abort();
        }
    }
    std::vector<EndToEndCase> for_this_platform;
    for (EndToEndCase& c : cases) {
        if (c.platform.empty() || c.platform == target().platform) {
            for_this_platform.push_back(std::move(c));
        }
    }
    return for_this_platform;
}

// A Windows runner asks Wine's ntdll; a Unix runner has nothing else to run Windows programs by.
bool windows_programs_run_under_wine() {
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return target().platform == "windows";
#endif
}

// Root opens a socket whatever its mode says, so a Unix runner that is root runs such a client as
// the user nobody, with the case's socket folder open to it.
std::vector<std::string> without_root(std::vector<std::string> argv, const std::string& folder) {
#ifndef _WIN32
    if (target().platform == "unix" && geteuid() == 0) {
        chmod(folder.c_str(), 0755);
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
#else
    static_cast<void>(folder);
#endif
    return argv;
}

// Bytes shown one to a line, so that a mismatch says where it is.
std::string readable(const std::string& bytes) {
    std::string result;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            result += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            result += escaped;
        }
    }
    return result;
}

// Names the case in test reports instead of dumping its bytes.
void PrintTo(const EndToEndCase& c, std::ostream* out) { *out << c.name; }

class EndToEnd : public testing::TestWithParam<EndToEndCase> {};

TEST_P(EndToEnd, ShowsExactlyWhatArrived) {
    const EndToEndCase& c = GetParam();
    if (!c.not_with_this_peer.empty()) GTEST_SKIP() << "not-with: " << c.not_with_this_peer;
    if (!c.not_under_wine.empty() && windows_programs_run_under_wine()) {
        GTEST_SKIP() << "not-under-wine: " << c.not_under_wine;
    }
    const Clock::time_point deadline = Clock::now() + settings().timeout;
    TemporaryFolder folder;
    // Each case has a socket folder of its own, and the default locale. The Windows programs
    // have a real named pipe and keep the run's TMPDIR: Debian's Wine places its wineserver
    // there, and a new one for each case would start Wine's services anew, holding the case's
    // output streams open.
    EnvironmentChanges environment = {{"LC_ALL", "C"}, {"LANG", std::nullopt}};
    if (target().platform != "windows") environment.push_back({"TMPDIR", folder.path()});

    ChildProcess server;
    if (c.start_server) {
        std::vector<std::string> arguments = split_words(settings().server_options);
        arguments.insert(arguments.end(), c.server_arguments.begin(), c.server_arguments.end());
        if (c.shown_while_open) arguments.push_back("--hold");
        if (c.paced) arguments.push_back("--paced");
        arguments.insert(arguments.end(), c.writes.begin(), c.writes.end());
        server = start_server(arguments, environment);
        ASSERT_TRUE(wait_until_ready(server, deadline)) << "server not ready";
    }

    std::vector<std::string> client_command = command(target().client, c.client_arguments);
    if (c.unprivileged_client) client_command = without_root(client_command, folder.path());
    ChildProcess client = start_process(client_command, environment);
    const std::string line_end = target().platform == "windows" ? "\r\n" : "\n";
    const std::string expected_output = connecting_line_with(line_end) + c.expected_output;

    std::string output_while_open;
    if (c.paced) {
        // The server's standard input lets each write after the first through, once the output
        // listed before it has shown.
        const std::size_t connecting_line_size = expected_output.size() - c.expected_output.size();
        for (std::size_t written = 1; written <= c.writes.size(); ++written) {
            const std::size_t shown_size =
                connecting_line_size + (written < c.writes.size() ? c.output_size_at_write[written]
                                                                  : c.expected_output.size());
            read_at_least(client.stdout_fd, output_while_open, shown_size, deadline);
            if (output_while_open != expected_output.substr(0, shown_size)) {
                ADD_FAILURE() << "output of write " << written << " not shown before the next:\n"
                              << readable(output_while_open) << "\nexpected:\n"
                              << readable(expected_output.substr(0, shown_size));
                break;
            }
            if (written < c.writes.size()) {
                ASSERT_TRUE(write_input(server, "\n")) << "server gone";
            }
        }
    }
    if (c.shown_while_open) {
        read_at_least(client.stdout_fd, output_while_open, expected_output.size(), deadline);
        EXPECT_EQ(readable(output_while_open), readable(expected_output))
            << "output not shown while the server holds the pipe open";
        EXPECT_TRUE(is_running(client));
    }
    // A server that holds its pipe does so until its standard input ends. A client that is to
    // fail ends on its own, and the pipe it fails on must last until then.
    if (c.expected_status == 0) close_fd(server.stdin_fd);

    const FinishedProcess finished = finish_process(client, deadline, output_while_open);
    close_fd(server.stdin_fd);
    ASSERT_TRUE(finished.status.exited) << "client did not end in time";
    EXPECT_EQ(readable(finished.standard_output), readable(expected_output));
    EXPECT_EQ(finished.status.code, c.expected_status);
    if (c.expected_error_start.empty()) {
        EXPECT_EQ(finished.standard_error, "");
    } else {
        EXPECT_EQ(finished.standard_error.rfind(c.expected_error_start, 0), 0u)
            << finished.standard_error;
        EXPECT_NE(finished.standard_error.find(c.expected_error_part), std::string::npos)
            << finished.standard_error;
        EXPECT_EQ(finished.standard_error.find('\n'), finished.standard_error.size() - 1)
            << "one line: " << finished.standard_error;
    }
    if (c.start_server) {
        const FinishedProcess server_finished = finish_process(server, deadline);
        EXPECT_EQ(server_finished.status.code, 0) << server_finished.standard_error;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(load_cases()), CaseName{});

}  // namespace

namespace {

#ifdef FAILING_SOCKET_READ_PATH
constexpr const char* failing_socket_read_path = FAILING_SOCKET_READ_PATH;
#else
constexpr const char* failing_socket_read_path = nullptr;  // the client reads no socket
#endif

// A read that fails for a reason other than the closed end is an error, not the normal end.
TEST(EndToEndReadError, IsReportedWithStatusOne) {
    if (failing_socket_read_path == nullptr || target().platform != "unix" ||
        !target().launcher.empty()) {
        GTEST_SKIP() << "needs a library preloaded into the Unix client, run without a launcher";
    }
    const Clock::time_point deadline = Clock::now() + settings().timeout;
    TemporaryFolder folder;
    ChildProcess server = start_server({"--hold", "A\\0"}, {{"TMPDIR", folder.path()}});
    ASSERT_TRUE(wait_until_ready(server, deadline));

    ChildProcess client = start_client({{"TMPDIR", folder.path()},
                                        {"LD_PRELOAD", failing_socket_read_path},
                                        {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    const FinishedProcess finished = finish_process(client, deadline);
    close_fd(server.stdin_fd);
    finish_process(server, deadline);

    EXPECT_EQ(finished.standard_output, connecting_line + label("A"));
    EXPECT_EQ(finished.standard_error,
              "pipe-client: cannot read from \\\\127.0.0.1\\pipe\\felvarin8: Input/output "
              "error\n");
    EXPECT_EQ(finished.status.code, 1);
}

}  // namespace
