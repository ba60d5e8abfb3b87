/*
 * Describes the calling thread's last error in UTF-8, falling back to its number when the system
 * has no message.
 */
#include "last_error.h"

#include <string_view>

#include "utf8.h"
#include "windows_api.h"

std::string last_error_reason() {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // Nothing was allocated in this case, so there is nothing to free.
    if (length == 0) return "system error " + std::to_string(code);

    std::wstring_view message(text, length);
    // The system's messages end with a line break.
    const std::size_t end = message.find_last_not_of(L" \t\r\n");
    message = message.substr(0, end == std::wstring_view::npos ? 0 : end + 1);
    // `message` only views the system's buffer, so it is converted before that is freed.
    std::string reason = utf8_from_wide(message);
    LocalFree(text);
    return reason;
}
