/*
 * Converts wide text to UTF-8 in one pass, joining surrogate pairs and encoding each resulting
 * scalar through a small stack buffer.
 */
#include "utf8.h"

#include "utf16.h"

std::string utf8_from_wide(std::wstring_view text) {
    std::string utf8;
    char encoded[4];
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t scalar = static_cast<char32_t>(text[i]);
        if (is_high_surrogate(scalar) && i + 1 < text.size() &&
            is_low_surrogate(static_cast<char32_t>(text[i + 1]))) {
            // 0xD83D then 0xDE42 gives 0x10000 + 0xF400 + 0x242 = U+1F642.
            scalar = pair_scalar(scalar, static_cast<char32_t>(text[i + 1]));
            ++i;
        } else if (is_surrogate(scalar) || scalar > 0x10FFFF) {
            // Only the bad unit is replaced; the one after it is still read on its own.
            scalar = replacement_character;
        }
        utf8.append(encoded, put_utf8(scalar, encoded));
    }
    return utf8;
}
