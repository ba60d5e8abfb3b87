#pragma once

#include <string>
#include <string_view>

// The UTF-16 form of UTF-8 `text`. Empty when `text` is, or when the conversion fails, with the
// reason in GetLastError().
std::wstring wide_from_utf8(std::string_view text);
