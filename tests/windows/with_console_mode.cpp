// with-console-mode vt|plain [--ctrl-c-after TEXT] PROGRAM [ARGUMENT...]: sets the output mode of
// the console it runs in with or without ENABLE_VIRTUAL_TERMINAL_PROCESSING, runs PROGRAM in the
// same console and ends with its exit code. With --ctrl-c-after, it sends the console Ctrl+C once
// the console's screen shows TEXT, and ends PROGRAM with 123 when it has not ended a second later.
// Ends with 125 when the mode cannot be set, PROGRAM started or Ctrl+C sent, and with 124 when
// PROGRAM has left the console's mode changed.

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// The text on the console's screen, row after row.
std::string screen_text(HANDLE output) {
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (!GetConsoleScreenBufferInfo(output, &screen)) return {};
    const auto cells =
        static_cast<std::size_t>(screen.dwSize.X) * static_cast<std::size_t>(screen.dwSize.Y);
    std::string text(cells, ' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterA(output, text.data(), static_cast<DWORD>(text.size()), {0, 0},
                                &read);
    text.resize(read);
    return text;
}

// This program outlives the Ctrl+C it sends; the handler is not inherited.
BOOL WINAPI outlive_ctrl_c(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }

// The time PROGRAM has to end once it is sent Ctrl+C.
constexpr DWORD end_after_ctrl_c_ms = 1000;

int fail(const char* what) {
    std::fprintf(stderr, "with-console-mode: %s (error %lu)\n", what, GetLastError());
    return 125;
}

}  // namespace

int main(int argc, char** argv) {
    int program_at = 2;
    const char* ctrl_c_after = nullptr;
    if (argc > 3 && argv[2] == std::string_view("--ctrl-c-after")) {
        ctrl_c_after = argv[3];
        program_at = 4;
    }
    if (argc <= program_at ||
        (argv[1] != std::string_view("vt") && argv[1] != std::string_view("plain"))) {
        std::fprintf(stderr,
                     "usage: with-console-mode vt|plain [--ctrl-c-after TEXT] PROGRAM "
                     "[ARGUMENT...]\n");
        return 125;
    }
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(output, &mode)) return fail("standard output is not a console");
    mode = argv[1] == std::string_view("vt") ? mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING
                                             : mode & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING};
    DWORD mode_set = 0;
    if (!SetConsoleMode(output, mode) || !GetConsoleMode(output, &mode_set) || mode_set != mode) {
        return fail("cannot set the console's mode");
    }

    // The arguments hold no quotes of their own.
    std::string command_line;
    for (int at = program_at; at < argc; ++at) command_line += '"' + std::string(argv[at]) + "\" ";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return fail("cannot start the program");
    }
    bool ended_late = false;
    if (ctrl_c_after != nullptr) {
        SetConsoleCtrlHandler(outlive_ctrl_c, TRUE);
        while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
            if (screen_text(output).find(ctrl_c_after) == std::string::npos) continue;
            if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
                TerminateProcess(process.hProcess, 125);
                return fail("cannot send Ctrl+C");
            }
            if (WaitForSingleObject(process.hProcess, end_after_ctrl_c_ms) == WAIT_TIMEOUT) {
                ended_late = true;
                TerminateProcess(process.hProcess, 123);
            }
            break;
        }
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 125;
    GetExitCodeProcess(process.hProcess, &exit_code);
    if (ended_late) {
        std::fprintf(stderr, "with-console-mode: the program did not end within %lu ms of Ctrl+C\n",
                     end_after_ctrl_c_ms);
        return 123;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    DWORD mode_after = 0;
    if (!GetConsoleMode(output, &mode_after) || mode_after != mode) {
        std::fprintf(stderr, "with-console-mode: the program changed the console's mode\n");
        return 124;
    }
    return static_cast<int>(exit_code);
}
