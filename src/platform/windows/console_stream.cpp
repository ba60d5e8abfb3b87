#include "console_stream.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "console_piece.h"
#include "wide_text.h"
#include "windows_api.h"

namespace {

struct StreamHandle {
    HANDLE handle;
    bool is_console;
    DWORD console_mode;
};

StreamHandle stream_handle(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    DWORD console_mode = 0;
    const bool is_console = GetConsoleMode(handle, &console_mode) != FALSE;
    return {handle, is_console, console_mode};
}

// What each stream is stays the same for the run: asked once, not for every write. The console's
// mode is the user's: the client never changes it.
const StreamHandle& standard_stream(StandardStream stream) {
    static const StreamHandle output = stream_handle(STD_OUTPUT_HANDLE);
    static const StreamHandle error = stream_handle(STD_ERROR_HANDLE);
    return stream == StandardStream::output ? output : error;
}

std::atomic<bool> owed_reset = false;

// Runs on a thread of its own. The owed reset goes out, and the handlers after this one (at the
// last the system's, which ends the process) take the event as they would have.
BOOL WINAPI reset_colour_before_end(DWORD event) {
    const bool ends_run =
        event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT;
    if (ends_run && owed_reset) {
        constexpr wchar_t reset[] = L"\x1b[0m";
        DWORD written = 0;
        WriteConsoleW(standard_stream(StandardStream::output).handle, reset,
                      static_cast<DWORD>(std::size(reset) - 1), &written, nullptr);
    }
    return FALSE;
}

}  // namespace

std::optional<TerminalMode> terminal_mode(StandardStream stream) {
    const StreamHandle& target = standard_stream(stream);
    if (!target.is_console) return std::nullopt;
    // The console is written as UTF-16, so it takes every character; escape sequences it acts
    // on only where its mode says it processes them.
    return TerminalMode{true, (target.console_mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0};
}

void set_colour_reset_owed(bool owed) {
    if (owed) {
        [[maybe_unused]] static const bool handler_set =
            SetConsoleCtrlHandler(reset_colour_before_end, TRUE) != FALSE;
    }
    owed_reset = owed;
}

bool colour_reset_owed() { return owed_reset; }

// A console gets the text as UTF-16 through WriteConsoleW, so that it draws every character
// whatever its code page; a file or a pipe gets the UTF-8 bytes as they are.
bool write_standard_stream(StandardStream stream, std::string_view text) {
    if (text.empty()) return true;
    const StreamHandle& target = standard_stream(stream);

    if (target.is_console) {
        // Each text holds whole characters, so it converts on its own.
        const std::wstring units = wide_from_utf8(text);
        if (units.empty()) return false;
        std::wstring_view rest = units;
        while (!rest.empty()) {
            DWORD written = 0;
            const auto piece = static_cast<DWORD>(console_piece_length(rest));
            if (!WriteConsoleW(target.handle, rest.data(), piece, &written, nullptr)) {
                return false;
            }
            rest.remove_prefix(written);
        }
        return true;
    }
    constexpr std::size_t largest_write = 1 << 30;
    while (!text.empty()) {
        DWORD written = 0;
        const auto size = static_cast<DWORD>(std::min(text.size(), largest_write));
        if (!WriteFile(target.handle, text.data(), size, &written, nullptr)) return false;
        text.remove_prefix(written);
    }
    return true;
}

std::string_view line_end() { return "\r\n"; }
