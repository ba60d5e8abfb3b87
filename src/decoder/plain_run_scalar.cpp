#include "decoder/plain_run.h"

const unsigned char* copy_plain_run_scalar(const unsigned char* next, const unsigned char* end,
                                           std::string_view label, char*& out) {
    char* to = out;
    while (end - next >= 2) {
        if (!put_run_step(next, end, label, to)) break;
    }
    out = to;
    return next;
}
