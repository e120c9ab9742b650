// Waiting for a key on POSIX, where the shell has no "pause".
//
// It waits only where a person at the program's own terminal can answer:
// standard input is the controlling terminal, and the program is its
// foreground job. Then it switches the terminal to non-canonical mode without
// echo, prompts on standard error, takes one whole key, and puts the terminal
// back as it was found. Anywhere else it reads nothing, so input meant for
// someone else stays where it is.
//
// Job control is honoured as by any program that reads the terminal: in the
// background it stops until it is brought to the foreground, Ctrl-Z stops it
// with the terminal put back, and the signals that end a program end it, with
// the terminal put back first where the program had changed it.
//
// The signal handlers only take a note. The signals are blocked everywhere
// except inside the one call that waits for the key (and while stopped), so
// all terminal work happens here in plain, ordered code, and no handler can
// interrupt another.

#include "console.h"

#include <cerrno>

#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// The rest of a key (an escape sequence, a multi-byte character) follows its
// first byte at once; bytes that arrive within this time belong to the key.
constexpr int key_tail_ms = 50;

constexpr char prompt[] = "Press any key to continue . . . ";

// The signals that get a handler while waiting: those that end the program
// (SIGPIPE comes from a prompt that nobody reads), Ctrl-Z, and SIGCONT.
constexpr int noted_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGCONT};
constexpr int noted_count = sizeof noted_signals / sizeof noted_signals[0];

// The notes the handlers take.
volatile sig_atomic_t ending = 0;     // the first ending signal that came
volatile sig_atomic_t suspended = 0;  // Ctrl-Z
volatile sig_atomic_t continued = 0;  // SIGCONT: the program ran on after a stop

void note(int sig)
{
    if (sig == SIGTSTP)
        suspended = 1;
    else if (sig == SIGCONT)
        continued = 1;
    else if (ending == 0)
        ending = sig;
}

bool noted()
{
    return ending != 0 || suspended != 0 || continued != 0;
}

bool foreground()
{
    return tcgetpgrp(STDIN_FILENO) == getpgrp();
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

// The signals' handlers and mask while waiting, and what they were before.
class Signals {
public:
    Signals()
    {
        sigset_t noted;
        sigemptyset(&noted);
        for (int sig : noted_signals)
            sigaddset(&noted, sig);
        sigprocmask(SIG_BLOCK, &noted, &found_mask_);
        sigprocmask(SIG_SETMASK, nullptr, &blocked_);

        // Inside the wait, the mask as found: what the caller blocked stays
        // blocked. SIGCONT is let through, so that a resumed wait sees it.
        waiting_ = found_mask_;
        sigdelset(&waiting_, SIGCONT);

        struct sigaction action = {};
        action.sa_handler = note;
        action.sa_mask = noted;
        for (int n = 0; n < noted_count; ++n) {
            sigaction(noted_signals[n], nullptr, &found_[n]);
            // A signal ignored from the start (nohup, a parent's trap '' INT)
            // stays ignored. SIGCONT continues the program all the same.
            if (found_[n].sa_handler != SIG_IGN || noted_signals[n] == SIGCONT)
                sigaction(noted_signals[n], &action, nullptr);
        }
    }

    ~Signals()
    {
        for (int n = 0; n < noted_count; ++n)
            sigaction(noted_signals[n], &found_[n], nullptr);
        sigprocmask(SIG_SETMASK, &found_mask_, nullptr);
    }

    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

    // Waits until `fd` has input, with the signals let through: the one place
    // where a handler can run. As pselect: -1 and EINTR once a note is taken.
    // A signal that came together with the input (Ctrl-C, then more keys) is
    // let through as well, so that it is noted before the input is read.
    int wait_readable(int fd) const
    {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        const int ready = pselect(fd + 1, &readable, nullptr, nullptr, nullptr, &waiting_);
        if (ready > 0) {
            sigprocmask(SIG_SETMASK, &waiting_, nullptr);
            sigprocmask(SIG_SETMASK, &blocked_, nullptr);
        }
        return ready;
    }

    // Whether `sig`, sent to stop the program, would stop it: not when it is
    // ignored or blocked, as the terminal itself sees it.
    bool can_stop_by(int sig) const
    {
        struct sigaction now;
        sigaction(sig, nullptr, &now);
        return now.sa_handler != SIG_IGN && !sigismember(&found_mask_, sig);
    }

    // Sends `sig` to `whom` (as kill does: 0 for the whole process group) and
    // stops the program by its default action, as job control does; returns
    // once the program is continued. False when nothing stopped it: a stop
    // signal to an orphaned process group is dropped.
    bool stop_by(int sig, pid_t whom)
    {
        const struct sigaction before = set_default(sig);
        const sigset_t just = only(sig);
        sigprocmask(SIG_BLOCK, &just, nullptr);
        continued = 0;
        kill(whom, sig);  // pending until let through, merged with one already pending

        sigset_t while_stopped = waiting_;
        sigdelset(&while_stopped, sig);
        sigprocmask(SIG_SETMASK, &while_stopped, nullptr);  // stops here until continued
        sigprocmask(SIG_SETMASK, &blocked_, nullptr);

        sigaction(sig, &before, nullptr);
        return continued != 0;
    }

    // Ends the program by `sig`, as it would have ended without a handler.
    [[noreturn]] void end_by(int sig)
    {
        set_default(sig);
        raise(sig);
        const sigset_t just = only(sig);
        sigprocmask(SIG_UNBLOCK, &just, nullptr);
        _exit(128 + sig);  // not reached: the signal ends the program first
    }

private:
    sigset_t found_mask_;
    sigset_t blocked_;
    sigset_t waiting_;
    struct sigaction found_[noted_count];
};

// The terminal's wait mode, set only while the program is the foreground job,
// and put back only where the program set it.
class Terminal {
public:
    // Non-canonical mode without echo, made from the settings as first found;
    // once more after a stop, in case the shell has put its own back.
    void enter()
    {
        if (!found_read_ && tcgetattr(STDIN_FILENO, &found_) != 0)
            return;
        found_read_ = true;
        termios waiting = found_;
        waiting.c_lflag &= ~(ICANON | ECHO);
        waiting.c_cc[VMIN] = 1;
        waiting.c_cc[VTIME] = 0;
        changed_ = tcsetattr(STDIN_FILENO, TCSANOW, &waiting) == 0;
    }

    bool changed() const { return changed_; }

    // `when` TCSAFLUSH also drops whatever of the key is still unread.
    void restore(int when = TCSANOW)
    {
        if (changed_ && foreground())
            tcsetattr(STDIN_FILENO, when, &found_);
        changed_ = false;
    }

private:
    termios found_{};
    bool found_read_ = false;
    bool changed_ = false;
};

// write(2), unbuffered and with SIGPIPE still blocked: a prompt that nobody
// reads ends the program through the note, in order.
void write_err(const char* text, size_t size)
{
    if (write(STDERR_FILENO, text, size) < 0) {
        // Nowhere to show it; the wait goes on all the same.
    }
}

long long monotonic_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Takes one whole key: its first bytes, and what follows within the key's
// time, however fast keys keep coming. False when there was nothing to take
// after all (O_NONBLOCK on a spurious wake-up): wait on. A read error or the
// end of input ends the wait as a key would.
bool take_key()
{
    char bytes[64];
    const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return false;
    if (got <= 0)
        return true;

    const long long deadline = monotonic_ms() + key_tail_ms;
    for (long long left = key_tail_ms; left > 0; left = deadline - monotonic_ms()) {
        pollfd terminal = {STDIN_FILENO, POLLIN, 0};
        if (poll(&terminal, 1, static_cast<int>(left)) <= 0 || !(terminal.revents & POLLIN) ||
            read(STDIN_FILENO, bytes, sizeof bytes) <= 0)
            break;
    }
    return true;
}

}  // namespace

void wait_for_key()
{
    // Only the controlling terminal connects the program to a person's
    // keyboard and to job control; any other input is left alone.
    const pid_t session = getsid(0);
    if (session < 0 || tcgetsid(STDIN_FILENO) != session)
        return;

    Signals signals;
    Terminal terminal;
    bool prompt_due = true;
    bool prompted = false;
    for (;;) {
        if (ending != 0) {
            terminal.restore();
            signals.end_by(ending);
        }
        if (suspended != 0) {
            suspended = 0;
            terminal.restore();
            // Ctrl-Z reached the whole job already; this stops the program.
            signals.stop_by(SIGTSTP, getpid());
            continue;
        }
        const pid_t front = tcgetpgrp(STDIN_FILENO);
        if (front < 0)
            break;  // the terminal has hung up
        if (front != getpgrp()) {
            // In the background: stop the job until it is brought to the
            // foreground, as a read of the terminal would. Where nothing can
            // stop it, there is no one to wait for. (What the program set is
            // the shell's now: restore() leaves a background job's terminal be.)
            if (!signals.can_stop_by(SIGTTIN) || !signals.stop_by(SIGTTIN, 0))
                break;
            continue;
        }
        if (continued != 0) {
            // Stopped and continued: the shell has had the terminal since, and
            // has written its job messages under the prompt.
            continued = 0;
            prompt_due = true;
        }
        if (prompt_due || !terminal.changed())
            terminal.enter();
        if (prompt_due) {
            write_err(prompt, sizeof prompt - 1);
            prompt_due = false;
            prompted = true;
        }
        const int ready = signals.wait_readable(STDIN_FILENO);
        if (ready < 0 && errno != EINTR)
            break;  // no way to wait here
        if (ready > 0 && !noted() && take_key())
            break;
    }
    terminal.restore(TCSAFLUSH);
    if (prompted && foreground())
        write_err("\n", 1);  // the prompt's line ends; from the background, not the shell's
}
