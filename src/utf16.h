#pragma once

// UTF-16 code units, and the surrogate pairs that carry the characters above U+FFFF. The checks
// take any width of unit (char16_t, wchar_t of 16 or 32 bits), as char32_t.

// The unit of the two bytes at `bytes`, low byte first.
constexpr char16_t utf16le_unit(const unsigned char* bytes) {
    return static_cast<char16_t>(bytes[0] | bytes[1] << 8);
}

constexpr bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool is_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The character of a high surrogate followed by a low surrogate.
constexpr char32_t pair_scalar(char32_t high, char32_t low) {
    return 0x10000 + ((high & 0x3FF) << 10) + (low & 0x3FF);
}

// What stands for text that is not valid.
inline constexpr char32_t replacement_character = 0xFFFD;
