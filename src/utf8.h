#pragma once

#include <string>
#include <string_view>

// Writes the four bytes of UTF-8 of a scalar value from U+10000 up at `out` and returns their end.
inline char* put_four_byte_utf8(char32_t scalar, char* out) {
    out[0] = static_cast<char>(0xF0 | (scalar >> 18));
    out[1] = static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (scalar & 0x3F));
    return out + 4;
}

// Writes the UTF-8 form of one Unicode scalar value at `out` and returns the end of what it wrote
// (one to four bytes).
inline char* put_utf8(char32_t scalar, char* out) {
    if (scalar < 0x80) {
        *out++ = static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        *out++ = static_cast<char>(0xC0 | (scalar >> 6));
        *out++ = static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (scalar >> 12));
        *out++ = static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out = put_four_byte_utf8(scalar, out);
    }
    return out;
}

// The UTF-8 form of wide text: UTF-16 where wchar_t has 16 bits (Windows), UTF-32 where it has 32.
// Units that are not valid text become U+FFFD.
std::string utf8_from_wide(std::wstring_view text);
