// Time for the wait for a key on POSIX, in milliseconds of the monotonic
// clock, which no change of the system's time moves.
#ifndef PHONEBOOK_MONOTONIC_H
#define PHONEBOOK_MONOTONIC_H

#include <time.h>

inline long long monotonic_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The time from now until `deadline_ms`; none once it has passed.
inline timespec time_until(long long deadline_ms)
{
    const long long left = deadline_ms - monotonic_ms();
    timespec until{};
    if (left > 0) {
        until.tv_sec = left / 1000;
        until.tv_nsec = left % 1000 * 1000000;
    }
    return until;
}

#endif
