#include "child_process.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <map>

namespace {

[[noreturn]] void abort_with(const std::string& what) {
    const DWORD code = GetLastError();
    char reason[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   reason, sizeof reason, nullptr);
    std::fprintf(stderr, "test harness: %s: error %lu %s\n", what.c_str(), code, reason);
    std::abort();
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) abort_with("not UTF-8: " + text);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        size);
    return result;
}

// One argument as the C runtime's parsing of a command line gives it back: quoted when it holds
// blanks or quotes or is empty, with the backslashes before a quote doubled.
std::wstring quoted_argument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring result = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < argument.size() && argument[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == argument.size()) {
            result.append(backslashes * 2, L'\\');
            break;
        }
        if (argument[i] == L'"') {
            result.append(backslashes * 2 + 1, L'\\');
        } else {
            result.append(backslashes, L'\\');
        }
        result += argument[i];
    }
    return result + L'"';
}

// Names of environment variables compare without regard to case, as Windows looks them up.
struct VariableNameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                    static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
    }
};

// The runner's environment with the changes, as the block that CreateProcessW takes.
std::wstring environment_block(const EnvironmentChanges& changes) {
    std::map<std::wstring, std::wstring, VariableNameLess> variables;
    wchar_t* const strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring text = entry;
        // The hidden variables of each drive's current folder have names that start with '='.
        const std::size_t equals = text.find(L'=', 1);
        if (equals != std::wstring::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    FreeEnvironmentStringsW(strings);
    for (const auto& [name, value] : changes) {
        if (value) {
            variables[wide(name)] = wide(*value);
        } else {
            variables.erase(wide(name));
        }
    }
    std::wstring block;
    for (const auto& [name, value] : variables) {
        block += name + L'=' + value;
        block += L'\0';
    }
    if (block.empty()) block += L'\0';
    return block + L'\0';
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

int descriptor_of(HANDLE handle, int flags) {
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), flags);
    if (fd < 0) abort_with("_open_osfhandle");
    return fd;
}

DWORD milliseconds_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<DWORD>(left.count());
}

// Appends to `text` what waits in the pipe now, without waiting. Returns false once the pipe
// has ended: its writer closed it and nothing is left.
bool read_waiting(int fd, std::string& text) {
    const HANDLE pipe = handle_of(fd);
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    char buffer[65536];
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, std::min(available, static_cast<DWORD>(sizeof buffer)), &got,
                  nullptr)) {
        return false;
    }
    text.append(buffer, got);
    return true;
}

// Anonymous pipes have no way to wait for data with a deadline: the readers look again after
// this pause.
void pause_before_next_look() { Sleep(1); }

// The job that every child joins: when the runner ends, however it ends, the system ends the
// children with it, so that none is left holding the pipe or the streams that CTest waits on.
HANDLE children_job() {
    static const HANDLE job = [] {
        const HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (created == nullptr) abort_with("CreateJobObjectW");
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
            abort_with("SetInformationJobObject");
        }
        return created;
    }();
    return job;
}

}  // namespace

ChildProcess start_process(const std::vector<std::string>& argv,
                           const EnvironmentChanges& environment) {
    HANDLE input_read, input_write, output_read, output_write, error_read, error_write;
    if (!CreatePipe(&input_read, &input_write, nullptr, 0) ||
        !CreatePipe(&output_read, &output_write, nullptr, 0) ||
        !CreatePipe(&error_read, &error_write, nullptr, 0)) {
        abort_with("CreatePipe");
    }
    // Only the child's ends are inherited; the runner's ends stay out of every child, so that a
    // child's end of a stream is the only one.
    for (const HANDLE child_end : {input_read, output_write, error_write}) {
        if (!SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            abort_with("SetHandleInformation");
        }
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_read;
    startup.hStdOutput = output_write;
    startup.hStdError = error_write;

    const std::wstring application = wide(argv[0]);
    std::wstring block = environment_block(environment);
    PROCESS_INFORMATION started = {};
    BOOL ok = FALSE;
    DWORD error = 0;
    // Wine's CreateProcessW now and then fails with ERROR_INTERNAL_ERROR on a busy machine and
    // starts the same program at the next try; any other failure, or a third, is the test's.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // CreateProcessW may write to the command line it is given: each try takes a fresh one.
        std::wstring command_line;
        for (const std::string& argument : argv) {
            if (!command_line.empty()) command_line += L' ';
            command_line += quoted_argument(wide(argument));
        }
        ok = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                            CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED,
                            block.data(), nullptr, &startup, &started);
        error = GetLastError();
        if (ok || error != ERROR_INTERNAL_ERROR) break;
        Sleep(100);
    }
    CloseHandle(input_read);
    CloseHandle(output_write);
    CloseHandle(error_write);
    if (!ok) {
        SetLastError(error);
        abort_with("cannot start " + argv[0]);
    }
    // It joins the job before it runs, so that nothing it starts can escape the job either.
    if (!AssignProcessToJobObject(children_job(), started.hProcess)) {
        TerminateProcess(started.hProcess, 1);
        abort_with("AssignProcessToJobObject");
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);

    ChildProcess child;
    child.process = started.hProcess;
    child.stdin_fd = descriptor_of(input_write, _O_WRONLY);
    child.stdout_fd = descriptor_of(output_read, _O_RDONLY);
    child.stderr_fd = descriptor_of(error_read, _O_RDONLY);
    return child;
}

void close_fd(int& fd) {
    if (fd >= 0) _close(fd);
    fd = -1;
}

bool write_input(ChildProcess& child, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 65536));
        if (!WriteFile(handle_of(child.stdin_fd), bytes.data(), size, &written, nullptr)) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool read_at_least(int fd, std::string& text, std::size_t expected_size,
                   Clock::time_point deadline) {
    while (text.size() < expected_size) {
        const std::size_t size_before = text.size();
        if (!read_waiting(fd, text)) return false;
        if (text.size() == size_before) {
            if (Clock::now() >= deadline) return false;
            pause_before_next_look();
        }
    }
    return true;
}

FinishedProcess finish_process(ChildProcess& child, Clock::time_point deadline,
                               std::string already_read_output) {
    FinishedProcess finished;
    finished.standard_output = std::move(already_read_output);
    while (child.stdout_fd >= 0 || child.stderr_fd >= 0) {
        bool got_any = false;
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? child.stdout_fd : child.stderr_fd;
            std::string& text = i == 0 ? finished.standard_output : finished.standard_error;
            if (fd < 0) continue;
            const std::size_t size_before = text.size();
            if (!read_waiting(fd, text)) {
                close_fd(fd);
            } else if (text.size() > size_before) {
                got_any = true;
            }
        }
        if (!got_any) {
            if (Clock::now() >= deadline) break;
            pause_before_next_look();
        }
    }
    finished.status = wait_for_exit(child, deadline);
    close_fd(child.stdout_fd);
    close_fd(child.stderr_fd);
    close_fd(child.stdin_fd);
    return finished;
}

ExitStatus wait_for_exit(ChildProcess& child, Clock::time_point deadline) {
    if (child.process == nullptr) return {};
    ExitStatus status;
    const DWORD waited = WaitForSingleObject(child.process, milliseconds_until(deadline));
    if (waited == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (!GetExitCodeProcess(child.process, &code)) abort_with("GetExitCodeProcess");
        status = {true, static_cast<int>(code)};
    } else if (waited == WAIT_TIMEOUT) {
        TerminateProcess(child.process, 1);
        WaitForSingleObject(child.process, INFINITE);
    } else {
        abort_with("WaitForSingleObject");
    }
    CloseHandle(child.process);
    child.process = nullptr;
    return status;
}

bool is_running(const ChildProcess& child) {
    return child.process != nullptr && WaitForSingleObject(child.process, 0) == WAIT_TIMEOUT;
}

TemporaryFolder::TemporaryFolder() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    const std::string stem = "pipe-test-" + std::to_string(GetCurrentProcessId()) + "-";
    for (unsigned attempt = 0;; ++attempt) {
        const std::filesystem::path folder = base / (stem + std::to_string(attempt));
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            path_ = folder.string();
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) abort_with("cannot create " + folder.string());
    }
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
