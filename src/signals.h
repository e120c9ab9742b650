// Job control and the signals that end a program, for the wait for a key on
// POSIX.
//
// The handlers only take a note, in the process's own state (wait-state.h:
// a handler reaches no other), so that there is one Signals at a time.
// While it lives, the signals it notes are blocked
// everywhere but inside wait(), the one place where the program sleeps, and
// while the program is stopped; the wait's own plain, ordered code then acts
// on the notes. So no handler can interrupt another, and nothing that blocks
// can hold the program where a signal cannot reach it. SIGTTIN and SIGTTOU,
// which the kernel sends for a call on the terminal from the background, are
// never blocked: that call fails, and the wait knows where it stands. The
// same signals sent by a process (kill) stop the program, as their default
// action does; one that comes just before the wait begins is acted on at the
// wait's next look where it stands.
//
// The signals that a fault raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP) cannot wait for a note to be read: their handler calls the
// caller's own put-back first (async-signal-safe), then ends the program by
// that same signal, sent by another process or raised by a fault alike.
//
// Where the system tells a process of its parent's end (Linux), the program
// asks for SIGCHLD then: the shell's job may have ended with that parent.
//
// The first process of a PID namespace (a container's) cannot end by a
// signal of its own: the kernel drops every signal whose action is the
// default that is sent to it. There the program exits with 128 and the
// signal's number, as a shell reports a program ended by that signal.
#ifndef PHONEBOOK_SIGNALS_H
#define PHONEBOOK_SIGNALS_H

#include <csignal>

#include <sys/types.h>
#include <time.h>

// What one wait saw.
struct Ready {
    int count;  // as ppoll: -1 and EINTR once a note is taken, 0 at the timeout
    bool readable;
    bool writable;
};

class Signals {
public:
    // Notes every signal whose default action ends the program (but those
    // that a fault raises), Ctrl-Z's SIGTSTP, SIGCONT, SIGTTIN, SIGTTOU and
    // the parent's end (SIGCHLD); a fault's signal
    // calls `before_fault_end` (which does only async-signal-safe work, or
    // null) and ends the program. A signal ignored from the start stays
    // ignored.
    explicit Signals(void (*before_fault_end)() = nullptr);
    // Puts back the handlers and the mask as found.
    ~Signals();
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

    // The first ending signal that came, or 0.
    int ending() const;
    // The signal that asked for a stop since last asked, or 0: SIGTSTP
    // (Ctrl-Z), or SIGTTIN or SIGTTOU that a process sent (kill).
    int suspended();
    // Whether the program was continued after a stop since last asked.
    bool continued();
    // Whether the kernel sent SIGTTIN or SIGTTOU since last asked: it sends
    // them to the program's process group as it reads or sets the terminal
    // from the background, and that call fails (EINTR).
    bool sent_to_the_background();
    // Whether the program's parent has ended since last asked, as Linux
    // tells it (elsewhere never).
    bool parent_left();
    // Whether a note is there to act on.
    bool noted() const;

    // Waits until `read_fd` has input or `write_fd` takes output (-1: not
    // asked), or until `timeout` (null: none), with the signals let through.
    // A signal that came together with the input (Ctrl-C, then more keys) is
    // let through as well, so that it is noted before the input is read.
    // Any descriptor will do where the system has ppoll; where it has only
    // pselect, one of FD_SETSIZE or above is no wait at all (-1, EINVAL).
    Ready wait(int read_fd, int write_fd, const timespec* timeout) const;
    // Reads up to `size` bytes of `fd` with the signals let through as in
    // wait(), so that a read that blocks (a byte that wait() saw taken by
    // another reader of a shared description) ends at the next signal
    // (-1, EINTR) rather than hold the program where no note reaches it.
    ssize_t read(int fd, void* buffer, size_t size) const;

    // Whether `sig`, sent to stop the program, would stop it: not when it is
    // ignored or blocked, as the terminal itself sees it.
    bool can_stop_by(int sig) const;
    // Sends `sig` to `whom` (as kill does: 0 for the whole process group) and
    // stops the program by its default action, as job control does; returns
    // once the program is continued. False when nothing stopped it: a stop
    // signal to an orphaned process group is dropped.
    bool stop_by(int sig, pid_t whom);
    // Ends the program by `sig`, as it would have ended without a handler
    // (or by the status 128 + `sig`, where no signal can end it).
    [[noreturn]] void end_by(int sig);

private:
    // The fault's signals end the program, `noted` blocked meanwhile.
    void take_faults(const sigset_t& noted);

    sigset_t found_mask_;
    sigset_t blocked_;
    sigset_t waiting_;
    bool handled_[NSIG] = {};
    struct sigaction found_[NSIG];
};

#endif
