#include "utf8.h"

namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string utf8_from_wide(std::wstring_view text) {
    std::string utf8;
    char encoded[4];
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t scalar = static_cast<char32_t>(text[i]);
        if (is_high_surrogate(scalar) && i + 1 < text.size() &&
            is_low_surrogate(static_cast<char32_t>(text[i + 1]))) {
            scalar =
                0x10000 + ((scalar - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (is_high_surrogate(scalar) || is_low_surrogate(scalar) || scalar > 0x10FFFF) {
            scalar = replacement_character;
        }
        utf8.append(encoded, put_utf8(scalar, encoded));
    }
    return utf8;
}
