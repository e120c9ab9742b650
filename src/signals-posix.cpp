// Job control and the ending signals on POSIX: the notes the handlers take,
// the one wait, and stopping and ending by a signal.

#include "signals.h"

#include <cerrno>

#ifdef PHONEBOOK_HAVE_PPOLL
#include <poll.h>
#else
#include <sys/select.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

namespace {

// The signals that a fault raises: returning from a note's handler would
// only raise them again, so theirs ends the program itself.
const int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};

// Every signal whose default action ends the program, but the faults'.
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
volatile sig_atomic_t ending_noted = 0;  // the first ending signal that came
// Ctrl-Z, or a stop signal sent by kill: the signal to stop by
volatile sig_atomic_t suspended_noted = 0;
volatile sig_atomic_t continued_noted = 0;  // SIGCONT: the program ran on after a stop
// SIGTTIN or SIGTTOU: the kernel found the program reading or setting the
// terminal from the background (or someone sent one)
volatile sig_atomic_t background_noted = 0;
// SIGCHLD sent, not a child's: the kernel's at the end of the program's
// parent (Linux's PR_SET_PDEATHSIG), the shell's job perhaps ended with it
volatile sig_atomic_t parent_left_noted = 0;

void note(int sig)
{
    if (sig == SIGTSTP)
        suspended_noted = sig;
    else if (sig == SIGCONT)
        continued_noted = 1;
    else if (ending_noted == 0)
        ending_noted = sig;
}

// SIGTTIN and SIGTTOU: the kernel's own (SI_KERNEL) for a call on the
// terminal from the background; one that a process sent (kill, with a code
// of 0 or below) asks for a stop, as their default action would do. Never
// blocked, that one may come just before the wait begins, which would then
// sleep on past it: a SIGCONT sent to the program itself, blocked but in the
// wait, ends the wait all the same (and changes nothing, as no stop is
// pending).
void note_background(int sig, siginfo_t* info, void*)
{
    if (info != nullptr && info->si_code <= 0) {
        const int saved_errno = errno;
        suspended_noted = sig;
        kill(getpid(), SIGCONT);
        errno = saved_errno;
    } else {
        background_noted = 1;
    }
}

// SIGCHLD: a child's own (the program has none of its own, but may have
// inherited some through exec) says nothing; one sent (SI_USER) is the
// kernel's at the end of the program's parent.
void note_parent_left(int, siginfo_t* info, void*)
{
    if (info != nullptr && info->si_code <= 0)
        parent_left_noted = 1;
}

// What the caller puts back before a fault's signal ends the program.
void (*volatile before_fault_end)() = nullptr;

// A fault's signal, sent by another process or raised by a fault: the
// caller's put-back, then the end by that same signal. The action is the
// default again (SA_RESETHAND) and the signal is not blocked in here
// (SA_NODEFER), so raise() ends the program at once; where the program is
// the first process of a PID namespace, whose signals with the default
// action the kernel drops, it ends as end_by() does there.
void end_by_fault(int sig)
{
    void (*const put_back)() = before_fault_end;
    if (put_back)
        put_back();
    raise(sig);
    _exit(128 + sig);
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

Signals::Signals(void (*before_fault_end_hook)())
{
    sigset_t noted = ending_signals();
    sigaddset(&noted, SIGTSTP);
    sigaddset(&noted, SIGCONT);
    sigaddset(&noted, SIGCHLD);
    sigprocmask(SIG_BLOCK, &noted, &found_mask_);
    sigprocmask(SIG_SETMASK, nullptr, &blocked_);

    // Inside the wait, the mask as found: what the caller blocked stays
    // blocked. SIGCONT is let through, so that a resumed wait sees it.
    waiting_ = found_mask_;
    sigdelset(&waiting_, SIGCONT);

    // SIGTTIN and SIGTTOU are noted too, and never blocked: the kernel
    // sends them as the program reads or sets the terminal from the
    // background, and the call then fails with EINTR, where with their
    // default action it would stop the program, or, where nothing can stop
    // it (the first process of a PID namespace), start over without end.
    sigset_t handled = noted;
    sigaddset(&handled, SIGTTIN);
    sigaddset(&handled, SIGTTOU);
    struct sigaction action = {};
    action.sa_handler = note;  // no SA_RESTART: a note ends the wait, and a call on the terminal
    action.sa_mask = handled;
    struct sigaction background = action;
    background.sa_sigaction = note_background;
    background.sa_flags = SA_SIGINFO;
    struct sigaction parent = background;
    parent.sa_sigaction = note_parent_left;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&handled, sig) != 1 || sigaction(sig, nullptr, &found_[sig]) != 0)
            continue;
        handled_[sig] = true;
        // A signal ignored from the start (nohup, a parent's trap '' INT)
        // stays ignored. SIGCONT continues the program all the same.
        if (found_[sig].sa_handler == SIG_IGN && sig != SIGCONT)
            continue;
        const bool backgrounds = sig == SIGTTIN || sig == SIGTTOU;
        sigaction(sig, backgrounds ? &background : sig == SIGCHLD ? &parent : &action, nullptr);
    }
#ifdef __linux__
    // The end of the program's parent may be the end of the shell's job, as
    // the shell sees it, that the shell takes the terminal back at: told at
    // once, the wait can put its settings back before the shell reads them.
    if (found_[SIGCHLD].sa_handler != SIG_IGN)
        prctl(PR_SET_PDEATHSIG, SIGCHLD);
#endif

    before_fault_end = before_fault_end_hook;
    struct sigaction fault = {};
    fault.sa_handler = end_by_fault;
    fault.sa_flags = SA_RESETHAND | SA_NODEFER;
    // No note is taken meanwhile, but SIGTTOU's: a put-back from the
    // background fails, rather than set the shell's terminal or start over.
    fault.sa_mask = noted;
    for (int sig : fault_signals) {
        if (sigaction(sig, nullptr, &found_[sig]) != 0 || found_[sig].sa_handler == SIG_IGN)
            continue;
        handled_[sig] = true;
        sigaction(sig, &fault, nullptr);
    }
}

Signals::~Signals()
{
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, 0);
#endif
    for (int sig = 1; sig < NSIG; ++sig) {
        if (handled_[sig])
            sigaction(sig, &found_[sig], nullptr);
    }
    sigprocmask(SIG_SETMASK, &found_mask_, nullptr);
    before_fault_end = nullptr;
}

int Signals::ending() const
{
    return ending_noted;
}

int Signals::suspended()
{
    const int noted = suspended_noted;
    suspended_noted = 0;
    return noted;
}

bool Signals::continued()
{
    const bool noted = continued_noted != 0;
    continued_noted = 0;
    return noted;
}

bool Signals::sent_to_the_background()
{
    const bool noted = background_noted != 0;
    background_noted = 0;
    return noted;
}

bool Signals::parent_left()
{
    const bool noted = parent_left_noted != 0;
    parent_left_noted = 0;
    return noted;
}

bool Signals::noted() const
{
    return ending_noted != 0 || suspended_noted != 0 || continued_noted != 0 ||
           background_noted != 0 || parent_left_noted != 0;
}

Ready Signals::wait(int read_fd, int write_fd, const timespec* timeout) const
{
    // The mask is swapped for the wait's inside the call itself, so that a
    // signal that comes just before it still ends it.
#ifdef PHONEBOOK_HAVE_PPOLL
    pollfd asked[] = {{read_fd, POLLIN, 0}, {write_fd, POLLOUT, 0}};  // -1: left out
    const int count = ppoll(asked, 2, timeout, &waiting_);
    // A hang-up or an error is for the read or the write to find.
    const short ended = POLLHUP | POLLERR | POLLNVAL;
    const bool readable = count > 0 && (asked[0].revents & (POLLIN | ended)) != 0;
    const bool writable = count > 0 && (asked[1].revents & (POLLOUT | ended)) != 0;
#else
    // An fd_set holds descriptors below FD_SETSIZE only.
    if (read_fd >= FD_SETSIZE || write_fd >= FD_SETSIZE) {
        errno = EINVAL;
        return {-1, false, false};
    }
    fd_set readable_set;
    fd_set writable_set;
    FD_ZERO(&readable_set);
    FD_ZERO(&writable_set);
    if (read_fd >= 0)
        FD_SET(read_fd, &readable_set);
    if (write_fd >= 0)
        FD_SET(write_fd, &writable_set);
    const int highest = read_fd > write_fd ? read_fd : write_fd;
    const int count =
        pselect(highest + 1, &readable_set, &writable_set, nullptr, timeout, &waiting_);
    const bool readable = count > 0 && read_fd >= 0 && FD_ISSET(read_fd, &readable_set);
    const bool writable = count > 0 && write_fd >= 0 && FD_ISSET(write_fd, &writable_set);
#endif
    if (count > 0) {
        sigprocmask(SIG_SETMASK, &waiting_, nullptr);
        sigprocmask(SIG_SETMASK, &blocked_, nullptr);
    }
    return {count, readable, writable};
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
    // A Ctrl-Z taken as the stop was let through came before it (one still
    // pending at the SIGCONT the kernel drops): this stop spent it too.
    if (continued_noted != 0)
        suspended_noted = 0;

    sigaction(sig, &before, nullptr);
    return continued_noted != 0;
}

void Signals::end_by(int sig)
{
    set_default(sig);
    raise(sig);
    const sigset_t just = only(sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    // Reached only where the signal is dropped: the first process of a PID
    // namespace (a container's) is spared every signal whose action is the
    // default. It exits with the status that a shell gives a program ended
    // by that signal.
    _exit(128 + sig);
}
