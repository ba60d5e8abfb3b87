#pragma once

#include <string>
#include <string_view>

// The bytes of UTF-16 units, low byte first, as they cross the pipe.
inline std::string utf16le(std::u16string_view units) {
    std::string bytes;
    for (const char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}
