/*
 * Converts UTF-8 to UTF-16 in two calls: the first counts the units, the second fills a string of
 * that size.
 */
#include "wide_text.h"

#include "windows_api.h"

std::wstring wide_from_utf8(std::string_view text) {
    const int text_size = static_cast<int>(text.size());
    const int unit_count = MultiByteToWideChar(CP_UTF8, 0, text.data(), text_size, nullptr, 0);
    if (unit_count == 0) return {};
    std::wstring wide(static_cast<std::size_t>(unit_count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), text_size, wide.data(), unit_count);
    return wide;
}
