#pragma once

#include <sys/un.h>

#include <string>
#include <string_view>

#include "windows_api.h"

// Where a named pipe lives as a Unix socket: $TMPDIR/CoreFxPipe_NAME, as .NET places it.
struct PipeSocketPath {
    DWORD error = 0;     // 0 when `path` is the socket's path
    std::string path;    // the socket's path
    std::string reason;  // why there is none, when `error` is set
};

// The socket path of the pipe `pipe_name` (the NAME of \\server\pipe\NAME), in the folder
// `tmpdir` (/tmp when null or empty).
PipeSocketPath socket_path_for_pipe_name(std::string_view pipe_name, const char* tmpdir);

// The socket path of the pipe `pipe_path`, \\server\pipe\NAME. The server must be this machine:
// ".", "localhost", "127.0.0.1" or `host_name`, in any case.
PipeSocketPath socket_path_for_pipe_path(std::wstring_view pipe_path, const char* tmpdir,
                                         std::string_view host_name);

// The socket address of `path`, a path that the functions above gave, so one that fits.
sockaddr_un socket_address(const std::string& path);
