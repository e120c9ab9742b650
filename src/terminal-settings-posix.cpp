// Comparing a terminal's settings on POSIX.

#include "terminal-settings.h"

#include <cstddef>

// Two settings match only when their flag words, control characters and speeds all do.
bool same_settings(const termios& a, const termios& b)
{
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
        a.c_lflag != b.c_lflag)
        return false;
    for (std::size_t n = 0; n < NCCS; ++n) {
        if (a.c_cc[n] != b.c_cc[n])
            return false;
    }
    // POSIX names no speed fields in termios, only these calls to read them.
    return cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}
