// What the wait for a key on POSIX shares with its signal handlers. A handler
// reaches only what is the process's own, so this state is the process's, and
// shown as such: static, in this one place, of no object. The handlers write
// the notes (signals.h); the wait's own code reads and clears them, and keeps
// the terminal's settings here (terminal-mode.h), which a fault's handler puts
// back too.
//
// A handler may come between any two steps of the wait's code, so that what
// it reads is never half written: each note is one sig_atomic_t, and a new
// setting of the wait's is written whole in the slot not in use before that
// slot is named; the settings found change only while none of the wait's are
// noted.
#ifndef PHONEBOOK_WAIT_STATE_H
#define PHONEBOOK_WAIT_STATE_H

#include <csignal>

#include <termios.h>

struct WaitState {
    // The first ending signal that came, or 0.
    static volatile sig_atomic_t ending;
    // The signal to stop by: Ctrl-Z's SIGTSTP, or a stop signal sent by kill.
    static volatile sig_atomic_t suspended;
    // SIGCONT: the program ran on after a stop (or someone sent it).
    static volatile sig_atomic_t continued;
    // SIGTTIN or SIGTTOU of the kernel's: a call on the terminal from the
    // background, which failed.
    static volatile sig_atomic_t background;
    // SIGCHLD sent at the end of the program's parent (Linux).
    static volatile sig_atomic_t parent_left;
    // What a fault's handler calls before it ends the program, or null.
    static void (*volatile before_fault_end)();

    // The terminal's settings as the wait found them, and as it set them.
    static termios found;
    static termios set[2];
    static volatile sig_atomic_t in_use;  // the slot of `set` that the terminal may be in
    // The terminal may be in set[in_use]; `found` then holds the settings
    // to put back.
    static volatile sig_atomic_t changed;
};

#endif
