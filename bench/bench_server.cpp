// bench-server: the server side of the benchmark. It creates the pipe's socket in TMPDIR, starts
// the reader command given after "--" with its standard output on a pipe of its own, serves it,
// and prints what it measured as one line of NAME=VALUE fields.
//
//   bench-server mixes                      the names of the text mixes, one a line
//   bench-server throughput MIX MIB -- CMD...
//                                           MIB mebibytes of the text mix MIX, one of those
//                                           names, in 1 MiB writes; the output is read and
//                                           discarded here
//   bench-server latency COUNT GAP_US -- CMD... [-- CMD...]
//                                           COUNT small messages to each reader in turn, GAP_US
//                                           apart; time from write to readable output
//   bench-server startup COUNT -- CMD...    time from exec to the connecting line, COUNT times

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pipe_socket_path.h"
#include "text_mixes.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t block_bytes = 1 << 20;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench-server: %s: %s\n", what.c_str(),
                 std::strerror(errno));  // NOLINT(concurrency-mt-unsafe)
    std::exit(1);
}

[[noreturn]] void usage() {
    std::fputs(
        "usage: bench-server mixes\n"
        "       bench-server throughput MIX MIB -- CMD...\n"
        "       bench-server latency COUNT GAP_US -- CMD... [-- CMD...]\n"
        "       bench-server startup COUNT -- CMD...\n",
        stderr);
    std::exit(2);
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }
double micros(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}
double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

void write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("write to the reader");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

int listen_on_pipe_socket() {
    const PipeSocketPath path = socket_path_for_pipe_name("felvarin8", std::getenv("TMPDIR"));
    if (path.error != 0) {
        std::fprintf(stderr, "bench-server: %s\n", path.reason.c_str());
        std::exit(1);
    }
    unlink(path.path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.path.c_str(), path.path.size() + 1);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail(path.path);
    }
    if (listen(fd, 1) != 0) fail("listen");
    return fd;
}

// A reader that never connects (one that failed to start, say) ends the benchmark instead of
// holding it.
int accept_reader(int listening_fd) {
    constexpr int connect_timeout_ms = 60'000;
    pollfd listening = {listening_fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&listening, 1, connect_timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) fail("poll");
    if (ready == 0) {
        std::fputs("bench-server: the reader did not connect\n", stderr);
        std::exit(1);
    }
    int fd = -1;
    do {
        fd = accept4(listening_fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail("accept");
    return fd;
}

struct Reader {
    pid_t pid = -1;
    int output_fd = -1;  // the read end of the reader's standard output
    Clock::time_point started;
};

Reader spawn_reader(char** command) {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    Reader reader;
    reader.output_fd = output[0];
    reader.started = Clock::now();
    const int error = posix_spawnp(&reader.pid, command[0], &actions, nullptr, command, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    if (error != 0) {
        errno = error;
        fail(std::string("cannot start ") + command[0]);
    }
    return reader;
}

struct Ending {
    int status = 0;
    rusage usage = {};
};

Ending wait_for(const Reader& reader) {
    Ending ending;
    while (wait4(reader.pid, &ending.status, 0, &ending.usage) < 0) {
        if (errno != EINTR) fail("wait");
    }
    return ending;
}

int exit_code(const Ending& ending) {
    return WIFEXITED(ending.status) ? WEXITSTATUS(ending.status) : 128 + WTERMSIG(ending.status);
}

// Reads the reader's output until a line feed byte arrives. False at the end of the output.
bool read_through_line_feed(int fd) {
    std::array<char, 4096> buffer;
    while (true) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("read the reader's output");
        if (got == 0) return false;
        if (std::memchr(buffer.data(), '\n', static_cast<std::size_t>(got)) != nullptr) return true;
    }
}

std::uint64_t drain(int fd) {
    std::vector<char> buffer(1 << 16);
    std::uint64_t total = 0;
    while (true) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return total;
        total += static_cast<std::uint64_t>(got);
    }
}

// Nearest-rank percentile of sorted values.
double percentile(const std::vector<double>& sorted, double percent) {
    const auto rank = static_cast<std::size_t>(
        std::max(1.0, std::ceil(percent / 100.0 * static_cast<double>(sorted.size()))));
    return sorted[std::min(rank, sorted.size()) - 1];
}

// The reader's peak resident set so far, from /proc. (A spawned child's ru_maxrss would count the
// spawner's memory too: Linux carries the peak of the replaced image across exec.)
long peak_rss_kib(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* status = std::fopen(path.c_str(), "r");
    if (status == nullptr) fail(path);
    std::array<char, 256> line;
    constexpr std::string_view label = "VmHWM:";
    long kib = -1;
    while (std::fgets(line.data(), static_cast<int>(line.size()), status) != nullptr) {
        if (std::string_view(line.data()).starts_with(label)) {
            kib = std::strtol(line.data() + label.size(), nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

void wait_until_read(int client_fd) {
    int unread = 0;
    while (ioctl(client_fd, SIOCOUTQ, &unread) == 0 && unread > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

int run_throughput(TextMix mix, std::size_t mebibytes, char** command) {
    const std::vector<unsigned char> block = text_mix_block(mix, block_bytes);
    const int listening_fd = listen_on_pipe_socket();
    const Reader reader = spawn_reader(command);
    std::uint64_t output_bytes = 0;
    std::thread discarder([&] { output_bytes = drain(reader.output_fd); });

    const int client_fd = accept_reader(listening_fd);
    for (std::size_t i = 0; i < mebibytes; ++i) write_all(client_fd, block.data(), block.size());
    // Once the reader has taken everything, its peak is what the stream cost it.
    wait_until_read(client_fd);
    const long peak_rss = peak_rss_kib(reader.pid);
    close(client_fd);
    const Ending ending = wait_for(reader);
    const Clock::time_point ended = Clock::now();
    discarder.join();

    const double user = seconds(ending.usage.ru_utime);
    const double system = seconds(ending.usage.ru_stime);
    std::printf(
        "mix=%.*s input_bytes=%zu wall_s=%.6f cpu_s=%.6f user_s=%.6f sys_s=%.6f peak_rss_kib=%ld "
        "output_bytes=%llu status=%d\n",
        static_cast<int>(text_mix_name(mix).size()), text_mix_name(mix).data(),
        mebibytes * block_bytes, seconds(ended - reader.started), user + system, user, system,
        peak_rss, static_cast<unsigned long long>(output_bytes), exit_code(ending));
    return 0;
}

// Takes whatever the reader wrote before it connected (the client's connecting line): by the
// time the server has accepted, that is all in the pipe.
void discard_pending_output(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    drain(fd);
    fcntl(fd, F_SETFL, flags);
}

// The readers take turns: each message goes to one reader, which must show it before the next
// message goes to the next reader, so that all of them meet the same conditions.
int run_latency(std::size_t count, long gap_us, const std::vector<char**>& commands) {
    const int listening_fd = listen_on_pipe_socket();
    std::vector<Reader> readers;
    std::vector<int> client_fds;
    for (char** command : commands) {
        readers.push_back(spawn_reader(command));
        client_fds.push_back(accept_reader(listening_fd));
        discard_pending_output(readers.back().output_fd);
    }

    std::vector<std::vector<double>> latencies(readers.size());
    for (std::size_t i = 0; i < count; ++i) {
        std::array<char, 16> digits;
        std::snprintf(digits.data(), digits.size(), "m %05zu\n", i % 100000);
        std::vector<unsigned char> message;
        for (const char* c = digits.data(); *c != '\0'; ++c) {
            message.push_back(static_cast<unsigned char>(*c));
            message.push_back(0);
        }
        message.push_back(0);
        message.push_back(0);

        for (std::size_t r = 0; r < readers.size(); ++r) {
            std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
            const Clock::time_point written = Clock::now();
            write_all(client_fds[r], message.data(), message.size());
            if (!read_through_line_feed(readers[r].output_fd)) {
                std::fprintf(stderr, "bench-server: %s ended early\n", commands[r][0]);
                return 1;
            }
            latencies[r].push_back(micros(Clock::now() - written));
        }
    }
    for (std::size_t r = 0; r < readers.size(); ++r) {
        close(client_fds[r]);
        drain(readers[r].output_fd);
        const Ending ending = wait_for(readers[r]);
        std::vector<double>& sorted = latencies[r];
        std::sort(sorted.begin(), sorted.end());
        std::printf("reader=%zu messages=%zu p50_us=%.1f p99_us=%.1f max_us=%.1f status=%d\n",
                    r + 1, count, percentile(sorted, 50), percentile(sorted, 99), sorted.back(),
                    exit_code(ending));
    }
    return 0;
}

int run_startup(std::size_t count, char** command) {
    const int listening_fd = listen_on_pipe_socket();
    std::vector<double> startups;
    int status = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Reader reader = spawn_reader(command);
        if (!read_through_line_feed(reader.output_fd)) {
            std::fputs("bench-server: the reader ended before its connecting line\n", stderr);
            return 1;
        }
        startups.push_back(micros(Clock::now() - reader.started));
        close(accept_reader(listening_fd));
        drain(reader.output_fd);
        close(reader.output_fd);
        status = std::max(status, exit_code(wait_for(reader)));
    }
    std::sort(startups.begin(), startups.end());
    std::printf("runs=%zu p50_us=%.1f p99_us=%.1f status=%d\n", count, percentile(startups, 50),
                percentile(startups, 99), status);
    return 0;
}

std::size_t count_argument(const char* text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || value == 0) usage();
    return static_cast<std::size_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "mixes") {
        for (const TextMix mix : all_text_mixes) {
            std::printf("%.*s\n", static_cast<int>(text_mix_name(mix).size()),
                        text_mix_name(mix).data());
        }
        return 0;
    }
    // The commands follow the options, each behind "--"; the separators become the ends of the
    // commands' argument lists.
    std::vector<char**> commands;
    int option_count = 0;
    while (option_count + 1 < argc && std::strcmp(argv[option_count + 1], "--") != 0) {
        ++option_count;
    }
    for (int i = option_count + 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            argv[i] = nullptr;
            if (i + 1 >= argc || std::strcmp(argv[i + 1], "--") == 0) usage();
            commands.push_back(argv + i + 1);
        }
    }
    if (option_count < 2 || commands.empty()) usage();
    // A reader that goes away shows as a failed write.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string_view mode = argv[1];
    TextMix mix = TextMix::ascii_log;
    if (mode == "throughput" && option_count == 3 && commands.size() == 1 &&
        text_mix_from_name(argv[2], mix)) {
        return run_throughput(mix, count_argument(argv[3]), commands[0]);
    }
    const std::size_t count = count_argument(argv[2]);
    if (mode == "latency" && option_count == 3) {
        return run_latency(count, static_cast<long>(count_argument(argv[3])), commands);
    }
    if (mode == "startup" && option_count == 2 && commands.size() == 1) {
        return run_startup(count, commands[0]);
    }
    usage();
}
