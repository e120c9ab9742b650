// Job control and the ending signals on POSIX: the notes the handlers take,
// the one wait, and stopping and ending by a signal.

#include "signals.h"

#include <sys/select.h>
#include <unistd.h>

namespace {

// Every signal whose default action ends the program, but those that a fault
// in the program itself raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP),
// where returning from a handler would only raise them again.
sigset_t ending_signals()
{
    static const int fixed[] = {
        SIGHUP,  SIGINT,  SIGQUIT,   SIGABRT, SIGPIPE, SIGALRM, SIGTERM,
        SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS,
#ifdef __linux__
        SIGIO,   SIGPWR,  SIGSTKFLT,  // they end a program on Linux; elsewhere, if at all, nothing
#endif
#ifdef SIGEMT
        SIGEMT,
#endif
    };
    sigset_t set;
    sigemptyset(&set);
    for (int sig : fixed)
        sigaddset(&set, sig);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaddset(&set, sig);
#endif
    return set;
}

// The notes the handlers take.
volatile sig_atomic_t ending_noted = 0;     // the first ending signal that came
volatile sig_atomic_t suspended_noted = 0;  // Ctrl-Z
volatile sig_atomic_t continued_noted = 0;  // SIGCONT: the program ran on after a stop

void note(int sig)
{
    if (sig == SIGTSTP)
        suspended_noted = 1;
    else if (sig == SIGCONT)
        continued_noted = 1;
    else if (ending_noted == 0)
        ending_noted = sig;
}

sigset_t only(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    return set;
}

// Gives `sig` its default action back; returns the one it had.
struct sigaction set_default(int sig)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    struct sigaction before;
    sigaction(sig, &action, &before);
    return before;
}

}  // namespace

Signals::Signals()
{
    sigset_t noted = ending_signals();
    sigaddset(&noted, SIGTSTP);
    sigaddset(&noted, SIGCONT);
    sigprocmask(SIG_BLOCK, &noted, &found_mask_);
    sigprocmask(SIG_SETMASK, nullptr, &blocked_);

    // Inside the wait, the mask as found: what the caller blocked stays
    // blocked. SIGCONT is let through, so that a resumed wait sees it.
    waiting_ = found_mask_;
    sigdelset(&waiting_, SIGCONT);

    struct sigaction action = {};
    action.sa_handler = note;  // no SA_RESTART: a note ends the wait
    action.sa_mask = noted;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&noted, sig) != 1 || sigaction(sig, nullptr, &found_[sig]) != 0)
            continue;
        handled_[sig] = true;
        // A signal ignored from the start (nohup, a parent's trap '' INT)
        // stays ignored. SIGCONT continues the program all the same.
        if (found_[sig].sa_handler != SIG_IGN || sig == SIGCONT)
            sigaction(sig, &action, nullptr);
    }
}

Signals::~Signals()
{
    for (int sig = 1; sig < NSIG; ++sig) {
        if (handled_[sig])
            sigaction(sig, &found_[sig], nullptr);
    }
    sigprocmask(SIG_SETMASK, &found_mask_, nullptr);
}

int Signals::ending() const
{
    return ending_noted;
}

bool Signals::suspended()
{
    const bool noted = suspended_noted != 0;
    suspended_noted = 0;
    return noted;
}

bool Signals::continued()
{
    const bool noted = continued_noted != 0;
    continued_noted = 0;
    return noted;
}

bool Signals::noted() const
{
    return ending_noted != 0 || suspended_noted != 0 || continued_noted != 0;
}

Ready Signals::wait(int read_fd, int write_fd, const timespec* timeout) const
{
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    if (read_fd >= 0)
        FD_SET(read_fd, &readable);
    if (write_fd >= 0)
        FD_SET(write_fd, &writable);
    const int highest = read_fd > write_fd ? read_fd : write_fd;
    const int count = pselect(highest + 1, &readable, &writable, nullptr, timeout, &waiting_);
    if (count > 0) {
        sigprocmask(SIG_SETMASK, &waiting_, nullptr);
        sigprocmask(SIG_SETMASK, &blocked_, nullptr);
    }
    return {count, count > 0 && read_fd >= 0 && FD_ISSET(read_fd, &readable),
            count > 0 && write_fd >= 0 && FD_ISSET(write_fd, &writable)};
}

bool Signals::can_stop_by(int sig) const
{
    struct sigaction now;
    sigaction(sig, nullptr, &now);
    return now.sa_handler != SIG_IGN && !sigismember(&found_mask_, sig);
}

bool Signals::stop_by(int sig, pid_t whom)
{
    const struct sigaction before = set_default(sig);
    const sigset_t just = only(sig);
    sigprocmask(SIG_BLOCK, &just, nullptr);
    continued_noted = 0;
    kill(whom, sig);  // pending until let through, merged with one already pending

    sigset_t while_stopped = waiting_;
    sigdelset(&while_stopped, sig);
    sigprocmask(SIG_SETMASK, &while_stopped, nullptr);  // stops here until continued
    sigprocmask(SIG_SETMASK, &blocked_, nullptr);

    sigaction(sig, &before, nullptr);
    return continued_noted != 0;
}

void Signals::end_by(int sig)
{
    set_default(sig);
    raise(sig);
    const sigset_t just = only(sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    _exit(128 + sig);  // not reached: the signal ends the program first
}
