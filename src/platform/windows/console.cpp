#include "console.h"

#include <algorithm>
#include <string>

#include "last_error.h"
#include "windows_api.h"

namespace {

// Writes UTF-8 `text` to the standard stream `which`. A console gets it as UTF-16 through
// WriteConsoleW, so that it draws every character whatever its code page; a file or a pipe gets
// the UTF-8 bytes as they are. On failure returns false with the reason in GetLastError().
bool write_text(DWORD which, std::string_view text) {
    if (text.empty()) return true;
    const HANDLE stream = GetStdHandle(which);
    DWORD console_mode = 0;
    if (GetConsoleMode(stream, &console_mode)) {
        // Each text holds whole characters, so it converts on its own.
        const int text_size = static_cast<int>(text.size());
        const int unit_count = MultiByteToWideChar(CP_UTF8, 0, text.data(), text_size, nullptr, 0);
        if (unit_count == 0) return false;
        std::wstring units(static_cast<std::size_t>(unit_count), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.data(), text_size, units.data(), unit_count);

        std::wstring_view rest = units;
        while (!rest.empty()) {
            DWORD written = 0;
            if (!WriteConsoleW(stream, rest.data(), static_cast<DWORD>(rest.size()), &written,
                               nullptr)) {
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
        if (!WriteFile(stream, text.data(), size, &written, nullptr)) return false;
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool write_output(std::string_view text) {
    if (write_text(STD_OUTPUT_HANDLE, text)) return true;
    report_error("cannot write to standard output", last_error_reason());
    return false;
}

bool write_output_line(std::string_view text) { return write_output(std::string(text) + "\r\n"); }

void report_error(std::string_view what, std::string_view reason) {
    std::string line = "pipe-client: ";
    line += what;
    line += ": ";
    line += reason;
    line += "\r\n";
    // Nowhere is left to tell of a failure to write this line.
    static_cast<void>(write_text(STD_ERROR_HANDLE, line));
}
