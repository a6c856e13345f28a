/*
 * Undoes KISS escapes inside the caller's buffer, sliding each run between escapes left over the
 * space they free.
 */
#include "kiss.h"

#include <cstring>

namespace kisshex {

std::size_t unescapeInPlace(char* data, std::size_t size) {
    const char* const end = data + size;
    const char* in = static_cast<const char*>(std::memchr(data, FESC, size));
    if (!in)
        return size;
    char* out = data + (in - data);
    while (in < end) {
        // `in` is at a FESC.
        if (in + 1 < end) {
            const auto t = static_cast<std::uint8_t>(in[1]);
            if (t == TFEND)
                *out++ = static_cast<char>(FEND);
            else if (t == TFESC)
                *out++ = static_cast<char>(FESC);
        }
        in += 2;
        // A FESC as the last byte puts `in` one past `end`, and end - in would become a huge
        // length.
        if (in >= end)
            break;
        const char* next = static_cast<const char*>(std::memchr(in, FESC, end - in));
        const std::size_t run = static_cast<std::size_t>((next ? next : end) - in);
        // 41 DB DC 42 becomes 41 C0 42: a run may move by a single byte, so source and target can
        // overlap.
        std::memmove(out, in, run);
        out += run;
        in += run;
    }
    return static_cast<std::size_t>(out - data);
}

} // namespace kisshex
