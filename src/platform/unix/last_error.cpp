#include "last_error.h"

#include <cerrno>
#include <cstring>

#include "last_error_state.h"

namespace {

thread_local DWORD last_error_code = 0;
thread_local std::string last_error_text;

DWORD windows_error_from_errno(int errno_value) {
    switch (errno_value) {
        case ENOENT:
        case ECONNREFUSED:  // a socket file with nobody listening: no server has the pipe
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case EBADF:
        case ENOTSOCK:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
        case ENOBUFS:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ECONNRESET:
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        case ENOTCONN:
            return ERROR_PIPE_NOT_CONNECTED;
        case EIO:
            return ERROR_READ_FAULT;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_GEN_FAILURE;
    }
}

}  // namespace

void set_last_error(DWORD code, std::string reason) {
    last_error_code = code;
    last_error_text = std::move(reason);
}

void set_last_error_from_errno(int errno_value, std::string_view context) {
    std::string reason(context);
    if (!reason.empty()) reason += ": ";
    reason += std::strerror(errno_value);  // NOLINT(concurrency-mt-unsafe): one thread
    set_last_error(windows_error_from_errno(errno_value), std::move(reason));
}

DWORD GetLastError() { return last_error_code; }

std::string last_error_reason() { return last_error_text; }
