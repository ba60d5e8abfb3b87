#include "console_stream.h"

#include <algorithm>
#include <string>

#include "console_piece.h"
#include "wide_text.h"
#include "windows_api.h"

namespace {

struct StreamHandle {
    HANDLE handle;
    bool is_console;
};

StreamHandle stream_handle(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    DWORD console_mode = 0;
    return {handle, GetConsoleMode(handle, &console_mode) != FALSE};
}

// What each stream is stays the same for the run: asked once, not for every read.
const StreamHandle& standard_stream(StandardStream stream) {
    static const StreamHandle output = stream_handle(STD_OUTPUT_HANDLE);
    static const StreamHandle error = stream_handle(STD_ERROR_HANDLE);
    return stream == StandardStream::output ? output : error;
}

}  // namespace

bool is_terminal(StandardStream stream) { return standard_stream(stream).is_console; }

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
