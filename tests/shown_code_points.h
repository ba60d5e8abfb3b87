#pragma once

#include <string>
#include <string_view>

#include "utf8.h"

// The UTF-8 of one scalar value.
inline std::string utf8_of(char32_t scalar) {
    std::string utf8(4, '\0');
    utf8.resize(static_cast<std::size_t>(put_utf8(scalar, utf8.data()) - utf8.data()));
    return utf8;
}

// What a terminal that reads ASCII alone is shown, with each "<U+XXXX>" turned back into its
// character in UTF-8: the text the client was given, where the shown text holds no "<U+" of its
// own.
inline std::string text_from_code_points(std::string_view shown) {
    std::string text;
    for (std::size_t at = 0; at < shown.size();) {
        const std::size_t end = shown.find('>', at);
        if (shown.substr(at, 3) != "<U+" || end == std::string_view::npos) {
            text += shown[at++];
            continue;
        }
        const std::string digits(shown.substr(at + 3, end - at - 3));
        text += utf8_of(static_cast<char32_t>(std::stoul(digits, nullptr, 16)));
        at = end + 1;
    }
    return text;
}
