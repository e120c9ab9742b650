// The terminal's mode while the program waits for a key, on POSIX:
// non-canonical without echo, made from the settings the terminal has, and
// those put back as found, only where the terminal is still in the mode the
// wait set (another program of the job may have set its own since, and keeps
// them).
//
// The settings found and set are the process's (wait-state.h): a fault's
// signal handler puts them back too, and makes only async-signal-safe calls.
#ifndef PHONEBOOK_TERMINAL_MODE_H
#define PHONEBOOK_TERMINAL_MODE_H

namespace wait_mode {

// Sets the wait's mode on standard input's terminal, made from the settings
// the terminal has, which are the ones to put back: at first, and again
// after a stop, where the shell or the person at it (stty) may have changed
// them meanwhile. Where the terminal is still in the wait's own mode and
// the wait has not put it back since (a stop it did not see, SIGSTOP), the
// settings found before stay the ones to put back; after a stop at which it
// put them back itself (Ctrl-Z), the settings it finds are someone's, the
// wait's own mode too. False where the terminal refused it (from the
// background: EINTR by SIGTTOU); then nothing is to be put back, and the
// next enter() reads the settings anew.
bool enter();

// Whether the terminal may be in the wait's mode: entered, and not put back
// since.
bool entered();

// Whether the terminal, which the wait had set in its mode, shows that a
// shell has had it since, as during a stop the program did not see
// (SIGSTOP): no longer in the wait's mode, and either in the settings found
// or in line mode (ICANON) or echoing (ECHO). A shell leaves the terminal so
// for a command, and so does the person's own stty at its prompt: -echo
// leaves line mode, -icanon leaves echo, a flow setting (-ixon) both. A
// program that reads keys (a pager) holds the terminal in character mode
// without echo: its settings are no sign of a stop, and stay its own.
bool left_by_a_shell();

// Whether the program's job has the terminal `tty`, as the kernel sees it,
// not only by the process groups' numbers, which both read 0 inside a PID
// namespace whose job began outside it (on a description that blocks, by
// the process groups alone). Sends no signal. Async-signal-safe.
bool in_the_foreground(int tty);

// Puts the settings found back, only where the terminal is still exactly in
// the mode the wait set: from the foreground, and from the background too
// (SIGTTOU blocked for the call), where the job lost the terminal without a
// stop. Async-signal-safe, for a fault's signal handler.
void put_back();

}  // namespace wait_mode

#endif
