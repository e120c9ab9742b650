// Job control and the ending signals on POSIX: the notes the handlers take,
// the one wait, and stopping and ending by a signal.

#include "signals.h"
#include "wait-state.h"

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

void note(int sig)
{
    if (sig == SIGTSTP)
        WaitState::suspended = sig;
    else if (sig == SIGCONT)
        WaitState::continued = 1;
    else if (WaitState::ending == 0)
        WaitState::ending = sig;
}

// SIGTTIN and SIGTTOU: the kernel's own (SI_KERNEL) for a call on the
// terminal from the background; one that a process sent (kill, with a code
// of 0 or below) asks for a stop, as their default action would do. Never
// blocked, that one may come just before the wait begins: the wait then
// takes it at its next look where it stands, within a quarter of a second.
void note_background(int sig, siginfo_t* info, void*)
{
    if (info != nullptr && info->si_code <= 0)
        WaitState::suspended = sig;
    else
        WaitState::background = 1;
}

// SIGCHLD: a child's own (the program has none of its own, but may have
// inherited some through exec) says nothing; one sent (SI_USER) is the
// kernel's at the end of the program's parent.
void note_parent_left(int, siginfo_t* info, void*)
{
    if (info != nullptr && info->si_code <= 0)
        WaitState::parent_left = 1;
}

// A fault's signal, sent by another process or raised by a fault: the
// caller's put-back, then the end by that same signal. The action is the
// default again (SA_RESETHAND) and the signal is not blocked in here
// (SA_NODEFER), so raise() ends the program at once; where the program is
// the first process of a PID namespace, whose signals with the default
// action the kernel drops, it ends as end_by() does there.
void end_by_fault(int sig)
{
    void (*const put_back)() = WaitState::before_fault_end;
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
    WaitState::before_fault_end = before_fault_end_hook;
    take_faults(noted);
}

void Signals::take_faults(const sigset_t& noted)
{
    struct sigaction fault = {};
    fault.sa_handler = end_by_fault;
    fault.sa_flags = SA_RESETHAND | SA_NODEFER;
    // No note is taken meanwhile; the put-back blocks SIGTTOU itself.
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
    WaitState::before_fault_end = nullptr;
}

int Signals::ending() const
{
    return WaitState::ending;
}

int Signals::suspended()
{
    const int noted = WaitState::suspended;
    WaitState::suspended = 0;
    return noted;
}

bool Signals::continued()
{
    const bool noted = WaitState::continued != 0;
    WaitState::continued = 0;
    return noted;
}

bool Signals::sent_to_the_background()
{
    const bool noted = WaitState::background != 0;
    WaitState::background = 0;
    return noted;
}

bool Signals::parent_left()
{
    const bool noted = WaitState::parent_left != 0;
    WaitState::parent_left = 0;
    return noted;
}

bool Signals::noted() const
{
    return WaitState::ending != 0 || WaitState::suspended != 0 || WaitState::continued != 0 ||
           WaitState::background != 0 || WaitState::parent_left != 0;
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
    WaitState::continued = 0;
    kill(whom, sig);  // pending until let through, merged with one already pending

    sigset_t while_stopped = waiting_;
    sigdelset(&while_stopped, sig);
    sigprocmask(SIG_SETMASK, &while_stopped, nullptr);  // stops here until continued
    sigprocmask(SIG_SETMASK, &blocked_, nullptr);
    // A Ctrl-Z taken as the stop was let through came before it (one still
    // pending at the SIGCONT the kernel drops): this stop spent it too.
    if (WaitState::continued != 0)
        WaitState::suspended = 0;

    sigaction(sig, &before, nullptr);
    return WaitState::continued != 0;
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
