#include "decoder/plain_run.h"
#include "utf8.h"

const unsigned char* copy_plain_run_scalar(const unsigned char* next, const unsigned char* end,
                                           std::string_view label, char*& out) {
    char* to = out;
    while (end - next >= 2) {
        const auto unit = static_cast<char16_t>(next[0] | (next[1] << 8));
        if (unit == 0) {
            if (!put_next_label(next, end, label, to)) break;
            continue;
        }
        if ((unit & 0xF800) == 0xD800) {
            if (!put_surrogate_pair(next, end, to)) break;
            continue;
        }
        to = put_utf8(unit, to);
        next += 2;
    }
    out = to;
    return next;
}
