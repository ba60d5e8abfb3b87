// pipe-server: the sample server that ships with pipe-client, and the tests' peer. It creates a
// named pipe, takes one client, performs the writes it is given, each as exact bytes, and closes
// the pipe.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pipe_endpoint.h"

namespace {

constexpr std::string_view usage =
    "usage: pipe-server [--pipe NAME] [--pause-ms N] [--repeat N] [--paced] [--stdin] [--hold]\n"
    "                   [--send-only] [--message-mode] [--disconnect] [WRITE...]\n"
    "       pipe-server --deny-all\n"
    "       pipe-server --link-only\n"
    "Creates the pipe NAME (felvarin8), prints \"ready\" once a client can connect, takes one\n"
    "client and performs each WRITE as one write, waiting until the client has read it and\n"
    "then N milliseconds (20) before the next. WRITE is text sent as UTF-16LE, where \\0 is a\n"
    "zero unit, \\uXXXX one unit, \\xNN one raw byte, and \\\\, \\n, \\r, \\t stand for\n"
    "themselves.\n"
    "  --repeat N      send each WRITE N times over (1), as one write\n"
    "  --paced         before each WRITE after the first, wait for a byte on standard input\n"
    "  --stdin         then copy standard input to the pipe in large writes\n"
    "  --hold          then keep the pipe open until standard input ends\n"
    "  --send-only     create the pipe for sending only, so that it refuses a client that\n"
    "                  asks to write (Windows; elsewhere the same socket)\n"
    "  --message-mode  create the pipe in message mode (Windows)\n"
    "  --disconnect    disconnect the pipe instance before closing it (Windows)\n"
    "  --deny-all      create the pipe so that no user may open it (elsewhere than on Windows,\n"
    "                  root still may), print \"ready\" and keep it until standard input ends\n"
    "  --link-only     create no pipe, only the link that lets \\\\127.0.0.1\\pipe\\ reach\n"
    "                  the local pipes where the system lacks it (Wine), which lasts as long\n"
    "                  as Wine runs; print \"ready\" and end (Windows)\n";

// parse_arguments fills this in and main only reads it. The writes are already decoded to bytes,
// before `repeat` applies, so bad write text is found before a pipe exists.
struct ServerPlan {
    std::string pipe_name = "felvarin8";
    int pause_ms = 20;
    int repeat = 1;
    bool paced = false;
    bool copy_standard_input = false;
    bool hold = false;
    bool disconnect = false;
    bool link_only = false;
    PipeOptions pipe_options;
    std::vector<std::vector<unsigned char>> writes;
};

// Appends one UTF-16 unit, low byte first: 0x20AC becomes AC 20. Bits above 0xFFFF would be
// dropped, so larger code points must be split into surrogates beforehand.
void put_unit(std::vector<unsigned char>& bytes, unsigned unit) {
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
}

// Shifts in four bits per digit: "1F" gives 1, then 31. More than eight digits would lose the
// leading ones; parse_write passes exactly two or four.
std::optional<unsigned> parse_hex(std::string_view digits) {
    unsigned value = 0;
    for (const char c : digits) {
        value <<= 4;
        if (c >= '0' && c <= '9') {
            value |= static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value |= static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            value |= static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return value;
}

// Decodes one UTF-8 sequence at the start of `text`, taking it off. Returns nullopt when it is
// not valid UTF-8.
std::optional<char32_t> take_utf8(std::string_view& text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Bytes 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only begin an overlong
    // form of an ASCII character.
    if (lead >= 0x80 && lead < 0xC2) return std::nullopt;
    if (text.size() < length) return std::nullopt;
    // The shift leaves the mask for the lead byte's own bits: 0x1F, 0x0F or 0x07 for lengths two,
    // three and four. Each following byte adds six bits, so E2 82 AC grows from 0x2 through 0x82
    // to 0x20AC.
    char32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        scalar = (scalar << 6) | (next & 0x3F);
    }
    text.remove_prefix(length);
    return scalar;
}

// The bytes of one WRITE argument.
std::optional<std::vector<unsigned char>> parse_write(std::string_view text) {
    std::vector<unsigned char> bytes;
    while (!text.empty()) {
        if (text[0] != '\\') {
            const std::optional<char32_t> scalar = take_utf8(text);
            if (!scalar) return std::nullopt;
            // Beyond 0xFFFF, UTF-16 needs a surrogate pair. U+1F600 leaves 0xF600 after the
            // subtraction; its upper bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
            if (*scalar >= 0x10000) {
                put_unit(bytes, 0xD800 + ((*scalar - 0x10000) >> 10));
                put_unit(bytes, 0xDC00 + ((*scalar - 0x10000) & 0x3FF));
            } else {
                put_unit(bytes, *scalar);
            }
            continue;
        }
        if (text.size() < 2) return std::nullopt;
        const char escape = text[1];
        text.remove_prefix(2);
        if (escape == 'u' || escape == 'x') {
            const std::size_t digits = escape == 'u' ? 4 : 2;
            if (text.size() < digits) return std::nullopt;
            const std::optional<unsigned> value = parse_hex(text.substr(0, digits));
            if (!value) return std::nullopt;
            text.remove_prefix(digits);
            if (escape == 'u') {
                put_unit(bytes, *value);
            } else {
                bytes.push_back(static_cast<unsigned char>(*value));
            }
            continue;
        }
        constexpr std::string_view escapes = "0\\nrt";
        // Matches `escapes` position by position: n and the newline are both at index 2. The
        // length is given because the leading zero would otherwise end the view before its first
        // character.
        constexpr std::string_view units = std::string_view("\0\\\n\r\t", 5);
        const std::size_t which = escapes.find(escape);
        if (which == std::string_view::npos) return std::nullopt;
        put_unit(bytes, static_cast<unsigned char>(units[which]));
    }
    return bytes;
}

// A count that is not a whole number of at least `least` would silently become another.
bool parse_count(std::string_view text, int least, int& count) {
    // from_chars stops at the first character that does not fit, so "20ms" parses as 20 but fails
    // the test for the end. Empty text and values too large for an int come back as errors, and -5
    // falls below `least`.
    const char* const end = text.data() + text.size();
    const auto [parsed_end, error] = std::from_chars(text.data(), end, count);
    return error == std::errc() && parsed_end == end && count >= least;
}

std::optional<ServerPlan> parse_arguments(int argc, char** argv) {
    ServerPlan plan;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // An option that lacks its value because it comes last matches no branch of its own and is
        // refused below as unknown. Otherwise the next argument becomes the value, even if it
        // begins with two dashes.
        const bool has_value = i + 1 < argc;
        if (argument == "--pipe" && has_value) {
            plan.pipe_name = argv[++i];
        } else if (argument == "--pause-ms" && has_value) {
            if (!parse_count(argv[++i], 0, plan.pause_ms)) return std::nullopt;
        } else if (argument == "--repeat" && has_value) {
            if (!parse_count(argv[++i], 1, plan.repeat)) return std::nullopt;
        } else if (argument == "--paced") {
            plan.paced = true;
        } else if (argument == "--stdin") {
            plan.copy_standard_input = true;
        } else if (argument == "--hold") {
            plan.hold = true;
        } else if (argument == "--send-only") {
            plan.pipe_options.send_only = true;
        } else if (argument == "--deny-all") {
            plan.pipe_options.deny_all = true;
        } else if (argument == "--message-mode") {
            plan.pipe_options.message_mode = true;
        } else if (argument == "--disconnect") {
            plan.disconnect = true;
        } else if (argument == "--link-only") {
            plan.link_only = true;
        } else if (argument.rfind("--", 0) == 0) {
            return std::nullopt;
        } else {
            std::optional<std::vector<unsigned char>> bytes = parse_write(argument);
            if (!bytes) {
                std::fprintf(stderr, "pipe-server: bad write text: %s\n", argv[i]);
                return std::nullopt;
            }
            plan.writes.push_back(std::move(*bytes));
        }
    }
    // The link alone, or a pipe no one may open, serves no client: options for one would go
    // unheeded.
    if ((plan.link_only || plan.pipe_options.deny_all) && argc != 2) return std::nullopt;
    return plan;
}

int fail(const char* what) {
    std::fprintf(stderr, "pipe-server: %s: %s\n", what, endpoint_error().c_str());
    return 1;
}

bool copy_standard_input() {
    std::vector<unsigned char> buffer(1 << 16);
    std::size_t bytes_read = 0;
    while (read_standard_input(buffer, bytes_read) && bytes_read > 0) {
        if (!write_to_client({buffer.data(), bytes_read})) return false;
    }
    return bytes_read == 0;
}

// Waits for one byte on standard input, or for its end.
bool wait_for_go_ahead() {
    // A read of zero bytes is a success, so the end of input counts as a go-ahead too. Once it is
    // reached, the remaining paced writes follow with only the pause between them.
    unsigned char go_ahead = 0;
    std::size_t bytes_read = 0;
    return read_standard_input({&go_ahead, 1}, bytes_read);
}

// Joins the copies in one buffer so that main can hand them over in a single call: 41 00 three
// times becomes 41 00 41 00 41 00.
std::vector<unsigned char> repeated(const std::vector<unsigned char>& bytes, int count) {
    std::vector<unsigned char> result;
    result.reserve(bytes.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) result.insert(result.end(), bytes.begin(), bytes.end());
    return result;
}

// Bytes that arrive are read and dropped, so a controlling process releases the server by closing
// its end of the input, not by sending something.
bool wait_for_end_of_standard_input() {
    unsigned char ignored[256];
    std::size_t bytes_read = 0;
    while (read_standard_input(ignored, bytes_read) && bytes_read > 0) {
    }
    return bytes_read == 0;
}

// For another server's pipes: they are reached through the loopback name from now on.
int make_loopback_link() {
    if (!supply_loopback_link()) return fail("cannot make the loopback link");
    std::puts("ready");
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(usage.data(), stdout);
        return 0;
    }
    const std::optional<ServerPlan> plan = parse_arguments(argc, argv);
    if (!plan) {
        std::fputs(usage.data(), stderr);
        return 2;
    }
    if (plan->link_only) return make_loopback_link();
    if (!create_pipe(plan->pipe_name, plan->pipe_options)) return fail("cannot create the pipe");
    std::puts("ready");
    std::fflush(stdout);
    if (plan->pipe_options.deny_all) {
        if (!wait_for_end_of_standard_input()) return fail("cannot hold");
        return close_client(false) ? 0 : fail("cannot close");
    }
    if (!accept_client()) return fail("cannot take a client");

    for (std::size_t i = 0; i < plan->writes.size(); ++i) {
        if (i > 0) {
            if (plan->paced && !wait_for_go_ahead()) return fail("cannot wait for the go-ahead");
            std::this_thread::sleep_for(std::chrono::milliseconds(plan->pause_ms));
        }
        if (!write_to_client(repeated(plan->writes[i], plan->repeat))) return fail("cannot write");
        wait_until_client_has_read();
    }
    if (plan->copy_standard_input && !copy_standard_input()) return fail("cannot copy");
    if (plan->hold && !wait_for_end_of_standard_input()) return fail("cannot hold");
    if (!close_client(plan->disconnect)) return fail("cannot close");
    return 0;
}
