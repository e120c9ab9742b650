// The terminal's wait mode on POSIX: the settings found and set, put back
// only while they are the wait's own, from the wait or a fault's handler.

#include "terminal-mode.h"
#include "terminal-settings.h"
#include "wait-state.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

const termios& settings_set()
{
    return WaitState::set[WaitState::in_use];
}

// Notes `settings` as the ones that the terminal may be in.
void note_set(const termios& settings)
{
    const int next = 1 - WaitState::in_use;
    WaitState::set[next] = settings;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    WaitState::in_use = next;
    WaitState::changed = 1;
}

// Notes that the terminal is in none of the wait's settings.
void note_none()
{
    WaitState::changed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Holds one signal blocked, and errno as it was, for as long as it lives:
// around a call on the terminal that the kernel would otherwise answer from
// the background with that signal to the whole job. Async-signal-safe.
class Blocking {
public:
    explicit Blocking(int sig) : errno_(errno)
    {
        sigset_t just;
        sigemptyset(&just);
        sigaddset(&just, sig);
        sigprocmask(SIG_BLOCK, &just, &before_);
    }
    ~Blocking()
    {
        sigprocmask(SIG_SETMASK, &before_, nullptr);
        errno = errno_;
    }
    Blocking(const Blocking&) = delete;
    Blocking& operator=(const Blocking&) = delete;

private:
    const int errno_;
    sigset_t before_;
};

}  // namespace

namespace wait_mode {

bool enter()
{
    termios now;
    if (tcgetattr(STDIN_FILENO, &now) != 0)
        return false;
    // The wait's mode still on (a stop it did not see) keeps the settings
    // found; once it has put them back itself (Ctrl-Z), whatever the
    // terminal has now is someone's, its own mode included.
    if (WaitState::changed == 0 || !same_settings(now, settings_set())) {
        note_none();
        WaitState::found = now;
    }
    termios waiting = WaitState::found;
    waiting.c_lflag &= ~(ICANON | ECHO);
    waiting.c_cc[VMIN] = 1;
    waiting.c_cc[VTIME] = 0;
    // Noted before the change: a fault that comes between finds the
    // terminal not in these settings yet, and leaves it be.
    note_set(waiting);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &waiting) != 0) {
        // Nothing set, nothing to put back; and settings read from the
        // background (a shell's line editor's) are never the ones found.
        note_none();
        return false;
    }
    // As the terminal holds them, which may differ from those asked for.
    if (tcgetattr(STDIN_FILENO, &now) == 0 && !same_settings(now, waiting))
        note_set(now);
    return true;
}

bool entered()
{
    return WaitState::changed != 0;
}

bool left_by_a_shell()
{
    termios now;
    if (!entered() || tcgetattr(STDIN_FILENO, &now) != 0 || same_settings(now, settings_set()))
        return false;
    return same_settings(now, WaitState::found) || (now.c_lflag & (ICANON | ECHO)) != 0;
}

// A read of nothing from the background fails with EIO while SIGTTIN is
// blocked, where otherwise the kernel would send SIGTTIN to the whole job;
// from the foreground it reads nothing (or, non-blocking, says EAGAIN where
// another reader is in the middle of a read).
bool in_the_foreground(int tty)
{
    if (tcgetpgrp(tty) != getpgrp())
        return false;
    // The kernel's own look is a read of nothing, which blocks on a
    // description that blocks (the one shared with the shell, in a bare
    // root) until a byte comes: there the process groups alone decide.
    const int flags = fcntl(tty, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) == 0)
        return true;
    const Blocking ttin(SIGTTIN);
    char nothing = 0;
    return read(tty, &nothing, 0) == 0 || errno != EIO;
}

// Where another program of the job (a pager after a pipe) or the shell has
// set its own settings since, they are theirs, and stay. From the background
// too, where the job lost the terminal without a stop: SIGTTOU is blocked for
// the call, as the kernel lets a process that blocks it set the terminal from
// there, orphaned or not. At once (TCSANOW): neither waiting for output to
// drain, which a stopped terminal never does, nor dropping what was typed
// after the key. The note is taken away only once the settings are back, so
// that a fault's signal that comes in between still finds it and puts them
// back itself. (Settings someone makes between the look and the change, a
// window of two calls, are not seen: a terminal has no compare-and-set.)
void put_back()
{
    if (WaitState::changed == 0)
        return;
    const Blocking ttou(SIGTTOU);
    termios now;
    if (tcgetattr(STDIN_FILENO, &now) == 0 && same_settings(now, settings_set()))
        tcsetattr(STDIN_FILENO, TCSANOW, &WaitState::found);
    WaitState::changed = 0;
}

}  // namespace wait_mode
