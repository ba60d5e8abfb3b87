#pragma once

// The test programs' own environment, read the same way on every system. On Windows it is read
// from the process's environment block, not through the C runtime's getenv, which hands out a
// pointer into storage of its own and is marked unsafe there.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cstdlib>
#endif

// The value of the environment variable `name`, or nullopt where it is unset.
inline std::optional<std::string> environment_variable(const char* name) {
#ifdef _WIN32
    // The size of the value with its terminating zero; 0 where the variable is unset.
    const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::string value(size, '\0');
    value.resize(GetEnvironmentVariableA(name, value.data(), size));
    return value;
#else
    const char* const value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
#endif
}

// The value of the environment variable `name`, or `fallback` where it is unset or empty.
inline std::string environment_or(const char* name, std::string_view fallback) {
    std::optional<std::string> value = environment_variable(name);
    return value.has_value() && !value->empty() ? *std::move(value) : std::string(fallback);
}
