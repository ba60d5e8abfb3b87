#pragma once

#include <string>
#include <string_view>

// What the client shows, as the tests that run it expect it, and where it looks for its pipe.
inline const std::string connecting_line = "Connecting to \\\\127.0.0.1\\pipe\\felvarin8\n";
inline constexpr std::string_view message_label = "Received message: ";
inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
inline constexpr std::string_view socket_name = "CoreFxPipe_felvarin8";

// A message as the client shows it.
inline std::string label(std::string_view text) {
    return std::string(message_label) + std::string(text);
}
