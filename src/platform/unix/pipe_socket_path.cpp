/*
 * Turns a Windows pipe path into the path of a Unix socket, and that into a socket address. The
 * full path is converted to UTF-8 and split into server and name; once the server proves to be
 * this machine, the name goes through the same checks as one given alone. A refusal comes back as
 * an error code with a reason and an empty path, so callers must look at the code before they
 * build an address.
 */
#include "pipe_socket_path.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "utf8.h"

namespace {

// Only A to Z fold; other bytes, those of UTF-8 sequences among them, must match exactly. The size
// test comes first because std::equal reads as many bytes from `b` as `a` has.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// Server names are compared as Windows compares them, without regard to case.
bool is_this_machine(std::string_view server, std::string_view host_name) {
    const std::array<std::string_view, 4> names = {".", "localhost", "127.0.0.1", host_name};
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
        return equal_ignoring_ascii_case(server, name);
    });
}

PipeSocketPath failure(DWORD error, std::string reason) { return {error, {}, std::move(reason)}; }

}  // namespace

PipeSocketPath socket_path_for_pipe_name(std::string_view pipe_name, const char* tmpdir) {
    // A slash or a NUL would take the path out of the folder or cut it short.
    if (pipe_name.empty() ||
        pipe_name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return failure(ERROR_INVALID_NAME, "invalid pipe name \"" + std::string(pipe_name) + "\"");
    }
    std::string path = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp/";
    // The path is never empty here, so back() is valid; "/run" and "/run/" give the same folder.
    if (path.back() != '/') path += '/';
    path += "CoreFxPipe_";
    path += pipe_name;

    // One byte stays free for the closing NUL: Linux's 108-byte field takes 107, which leaves 91
    // for a name under /tmp/.
    constexpr std::size_t max_path_bytes = sizeof(sockaddr_un::sun_path) - 1;
    if (path.size() > max_path_bytes) {
        return failure(ERROR_FILENAME_EXCED_RANGE, path + ": socket path too long (" +
                                                       std::to_string(path.size()) +
                                                       " bytes; a socket address holds at most " +
                                                       std::to_string(max_path_bytes) + ")");
    }
    return {0, std::move(path), {}};
}

PipeSocketPath socket_path_for_pipe_path(std::wstring_view pipe_path, const char* tmpdir,
                                         std::string_view host_name) {
    const std::string path = utf8_from_wide(pipe_path);
    const auto not_a_pipe_path = [&] {
        return failure(ERROR_BAD_PATHNAME, path + ": not a pipe path (\\\\server\\pipe\\name)");
    };
    if (path.rfind("\\\\", 0) != 0) return not_a_pipe_path();
    // The search starts after the two leading backslashes, so a hit at 2 means an empty server
    // name.
    const std::size_t server_end = path.find('\\', 2);
    if (server_end == std::string::npos || server_end == 2) return not_a_pipe_path();
    const std::string_view server = std::string_view(path).substr(2, server_end - 2);
    const std::string_view rest = std::string_view(path).substr(server_end + 1);
    constexpr std::string_view pipe_folder = "pipe\\";
    // For \\.\pipe\demo, `rest` is pipe\demo. A shorter `rest` just compares unequal, as substr
    // stops at its end.
    if (!equal_ignoring_ascii_case(rest.substr(0, pipe_folder.size()), pipe_folder)) {
        return not_a_pipe_path();
    }
    if (!is_this_machine(server, host_name)) {
        return failure(ERROR_BAD_NETPATH, "server \"" + std::string(server) +
                                              "\" is not this machine; only local pipes can be "
                                              "reached");
    }
    return socket_path_for_pipe_name(rest.substr(pipe_folder.size()), tmpdir);
}

sockaddr_un socket_address(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The extra byte is the NUL. No length is checked here.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}
