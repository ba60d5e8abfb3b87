/*
 * Turns little-endian UTF-16 units into UTF-8 one at a time, passing any unit that is not plain to
 * put_run_step(), whose false result ends the run.
 */
#include "decoder/plain_run.h"

const unsigned char* copy_plain_run_scalar(const unsigned char* next, const unsigned char* end,
                                           std::string_view label, char*& out) {
    char* to = out;
    while (end - next >= 2) {
        const char16_t unit = utf16le_unit(next);
        if (is_plain_unit(unit)) {
            to = put_utf8(unit, to);
            next += 2;
        } else if (!put_run_step(next, end, label, to)) {
            break;
        }
    }
    out = to;
    return next;
}
