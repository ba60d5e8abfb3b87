#pragma once

#include <string>
#include <string_view>

// What the client shows, as the tests that run it expect it, and where it looks for its pipe.
inline constexpr std::string_view pipe_path = "\\\\127.0.0.1\\pipe\\felvarin8";
inline constexpr std::string_view message_label = "Received message: ";
inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
inline constexpr std::string_view socket_name = "CoreFxPipe_felvarin8";

// The line the client shows first, ended as its platform ends a line ("\r\n" on Windows).
inline std::string connecting_line_with(std::string_view line_end) {
    return "Connecting to " + std::string(pipe_path) + std::string(line_end);
}
inline const std::string connecting_line = connecting_line_with("\n");

// A message as the client shows it.
inline std::string label(std::string_view text) {
    return std::string(message_label) + std::string(text);
}
