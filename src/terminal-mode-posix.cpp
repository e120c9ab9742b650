// The terminal's wait mode on POSIX: the settings found and set, put back
// only while they are the wait's own, from the wait or a fault's handler.

#include "terminal-mode.h"

#include <atomic>
#include <csignal>
#include <cstddef>

#include <termios.h>
#include <unistd.h>

namespace {

// Whether two settings of a terminal are the same, field by field (a termios
// may hold padding, or fields that tcgetattr does not fill). Only
// async-signal-safe calls.
bool same_settings(const termios& a, const termios& b)
{
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
        a.c_lflag != b.c_lflag)
        return false;
    for (std::size_t n = 0; n < NCCS; ++n) {
        if (a.c_cc[n] != b.c_cc[n])
            return false;
    }
    return cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// The terminal's settings as the wait found them, and as it set them. Static,
// so that a fault's signal handler can put them back as well. A handler may
// come between any two steps of the wait's own code, so that what it reads is
// never half written: the wait's settings have two slots, and a new one is
// written whole in the slot not in use before that slot is named; the
// settings found change only while none of the wait's are noted.
struct Settings {
    termios found;
    termios set[2];
    volatile sig_atomic_t in_use;   // the slot of `set` that the terminal may be in
    volatile sig_atomic_t changed;  // the terminal may be in set[in_use]
};
Settings settings{};

const termios& settings_set()
{
    return settings.set[settings.in_use];
}

// Notes `set` as the settings that the terminal may be in.
void note_set(const termios& set)
{
    const int next = 1 - settings.in_use;
    settings.set[next] = set;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    settings.in_use = next;
    settings.changed = 1;
}

}  // namespace

void TerminalMode::enter()
{
    termios now;
    if (tcgetattr(STDIN_FILENO, &now) != 0)
        return;
    if (!entered_once_ || !same_settings(now, settings_set())) {
        settings.changed = 0;  // the terminal is in none of the wait's settings
        std::atomic_signal_fence(std::memory_order_seq_cst);
        settings.found = now;
    }
    entered_once_ = true;
    termios waiting = settings.found;
    waiting.c_lflag &= ~(ICANON | ECHO);
    waiting.c_cc[VMIN] = 1;
    waiting.c_cc[VTIME] = 0;
    // Noted before the change: a fault that comes between finds the
    // terminal not in these settings yet, and leaves it be.
    note_set(waiting);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &waiting) != 0) {
        settings.changed = 0;
        return;
    }
    // As the terminal holds them, which may differ from those asked for.
    if (tcgetattr(STDIN_FILENO, &now) == 0 && !same_settings(now, waiting))
        note_set(now);
}

bool TerminalMode::entered() const
{
    return settings.changed != 0;
}

bool TerminalMode::left_by_a_shell() const
{
    termios now;
    if (!entered() || tcgetattr(STDIN_FILENO, &now) != 0 || same_settings(now, settings_set()))
        return false;
    const tcflag_t line_mode = ICANON | ECHO;
    return same_settings(now, settings.found) || (now.c_lflag & line_mode) == line_mode;
}

// Where another program of the job (a pager after a pipe) has set its own
// settings since, they are its, and stay. At once (TCSANOW): neither waiting
// for output to drain, which a stopped terminal never does, nor dropping what
// was typed after the key. The note is taken away only once the settings are
// back, so that a fault's signal that comes in between still finds it and
// puts them back itself.
void TerminalMode::put_back()
{
    if (settings.changed == 0)
        return;
    termios now;
    if (tcgetpgrp(STDIN_FILENO) == getpgrp() && tcgetattr(STDIN_FILENO, &now) == 0 &&
        same_settings(now, settings_set()))
        tcsetattr(STDIN_FILENO, TCSANOW, &settings.found);
    settings.changed = 0;
}
