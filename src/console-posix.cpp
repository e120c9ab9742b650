// Waiting for a key on POSIX, where the shell has no "pause".
//
// It waits only where a person at the program's own terminal can answer:
// standard input is the controlling terminal, and the program is its
// foreground job. Then it switches the terminal to non-canonical mode without
// echo, prompts on standard error, takes exactly one key, and puts the
// terminal back as it was found. What was typed after that key stays in the
// terminal for whoever reads next. Anywhere else it reads nothing, so input
// meant for someone else stays where it is.
//
// Job control is honoured as by any program that reads the terminal: in the
// background it stops until it is brought to the foreground, Ctrl-Z stops it
// with the terminal put back, and every signal that ends a program ends it,
// with the terminal put back first where the program had changed it.
//
// The signal handlers only take a note. The signals are blocked everywhere
// except inside the one call that waits (for a key, or for the terminal to
// take the prompt) and while stopped, so all terminal work happens here in
// plain, ordered code, and no handler can interrupt another. Nothing else
// ever sleeps: reads and writes never block, so nothing can hold the
// program where a signal cannot reach it.

#include "console.h"
#include "encoding.h"
#include "key.h"
#include "messages.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// How long the rest of a key may take after its first byte. Half a second,
// as readline waits: long enough for an escape sequence or a character to
// arrive whole over a slow ssh or serial link, short enough that Escape on
// its own (which sends nothing after it) still ends the wait at once to a
// person.
constexpr long long key_rest_ms = 500;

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

long long monotonic_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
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

// What the one wait saw.
struct Ready {
    int count;  // as pselect: -1 and EINTR once a note is taken, 0 at the timeout
    bool readable;
    bool writable;
};

// The signals' handlers and mask while waiting, and what they were before.
class Signals {
public:
    Signals()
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

    ~Signals()
    {
        for (int sig = 1; sig < NSIG; ++sig) {
            if (handled_[sig])
                sigaction(sig, &found_[sig], nullptr);
        }
        sigprocmask(SIG_SETMASK, &found_mask_, nullptr);
    }

    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

    // Waits until `read_fd` has input or `write_fd` takes output (-1: not
    // asked), or until `timeout` (null: none), with the signals let through:
    // the one place where the program sleeps and a handler can run. A signal
    // that came together with the input (Ctrl-C, then more keys) is let
    // through as well, so that it is noted before the input is read.
    Ready wait(int read_fd, int write_fd, const timespec* timeout) const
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
    bool handled_[NSIG] = {};
    struct sigaction found_[NSIG];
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

    // At once (TCSANOW): neither waiting for output to drain, which a stopped
    // terminal never does, nor dropping what was typed after the key.
    void restore()
    {
        if (changed_ && foreground())
            tcsetattr(STDIN_FILENO, TCSANOW, &found_);
        changed_ = false;
    }

private:
    termios found_{};
    bool found_read_ = false;
    bool changed_ = false;
};

// Reads what has come of the key, never more than the key; true once the key
// is whole, or once the terminal has nothing more to give (a hang-up).
bool read_key(int tty, Key& key)
{
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = read(tty, &byte, 1);
        if (got == 1) {
            if (key.take(byte))
                return true;
            continue;
        }
        return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
}

// Where the prompt goes: standard error, through nothing that can block. A
// terminal there is written through a non-blocking file description of the
// program's own, so that one whose output is stopped (Ctrl-S) holds the
// program nowhere but in the wait: the controlling terminal's, whatever name
// standard error has for it (/dev/tty too), or one opened for another
// terminal. A file or a pipe is written once the wait says it takes more: a
// file always does, and a pipe with room takes the prompt whole.
class PromptOutput {
public:
    explicit PromptOutput(int tty)
    {
        if (!isatty(STDERR_FILENO)) {
            fd_ = STDERR_FILENO;
        } else if (tcgetsid(STDERR_FILENO) == getsid(0)) {
            fd_ = tty;
        } else {
            const char* name = ttyname(STDERR_FILENO);
            own_ = name ? open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
            fd_ = own_;  // none: no prompt, rather than one that could hold the program
        }
    }

    ~PromptOutput()
    {
        if (own_ >= 0)
            close(own_);
    }

    PromptOutput(const PromptOutput&) = delete;
    PromptOutput& operator=(const PromptOutput&) = delete;

    // What to write: `text`, or nothing where there is nowhere to write it.
    std::string due(const char* text) const { return fd_ >= 0 ? text : ""; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    int own_ = -1;
};

}  // namespace

void wait_for_key()
{
    // Only the controlling terminal connects the program to a person's
    // keyboard and to job control; any other input is left alone.
    const pid_t session = getsid(0);
    if (session < 0 || tcgetsid(STDIN_FILENO) != session)
        return;
    // A file description of the program's own, non-blocking: no read or
    // write on it ever blocks, and no flag that others share is changed.
    const int tty = open("/dev/tty", O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return;
    // TRANSLATORS: the words of Windows' own "pause" in your language, with
    // the trailing space that keeps the cursor apart from the dots.
    const std::string prompt = translate("Press any key to continue . . . ");

    Signals signals;
    Terminal terminal;
    Key key(terminal_encoding());  // a character is as long as the terminal's encoding makes it
    long long key_deadline = 0;
    bool taken = false;     // the key is in: the wait is over
    bool prompted = false;  // some of the prompt is on the screen
    const PromptOutput out(tty);
    std::string unwritten = out.due(prompt.c_str());  // still to be written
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
        const pid_t front = tcgetpgrp(tty);
        if (front < 0)
            break;  // the terminal has hung up
        if (front != getpgrp()) {
            // In the background: stop the job until it is brought to the
            // foreground, as a read of the terminal would. Where nothing can
            // stop it, there is no one to wait for; and once the key is in,
            // the line end is not written to the shell's line. (What the
            // program set is the shell's now: restore() leaves it be.)
            if (taken || !signals.can_stop_by(SIGTTIN) || !signals.stop_by(SIGTTIN, 0))
                break;
            continue;
        }
        if (continued != 0) {
            // Stopped and continued: the shell has had the terminal since,
            // has written its job messages under the prompt, and may have put
            // its own settings back.
            continued = 0;
            if (!taken) {
                terminal.enter();
                unwritten = out.due(prompt.c_str());
                key_deadline = monotonic_ms() + key_rest_ms;
            }
        }
        if (!taken && !terminal.changed())
            terminal.enter();
        if (taken && unwritten.empty())
            break;

        // The rest of a key that has begun is waited for up to its deadline.
        timespec rest{};
        const timespec* timeout = nullptr;
        if (!taken && key.begun()) {
            const long long left = key_deadline - monotonic_ms();
            rest.tv_sec = left > 0 ? left / 1000 : 0;
            rest.tv_nsec = left > 0 ? left % 1000 * 1000000 : 0;
            timeout = &rest;
        }
        const Ready ready =
            signals.wait(taken ? -1 : tty, unwritten.empty() ? -1 : out.fd(), timeout);
        if (ready.count < 0 && errno != EINTR)
            break;  // no way to wait here
        if (ready.count < 0 || noted())
            continue;
        if (ready.writable) {
            const ssize_t wrote = write(out.fd(), unwritten.data(), unwritten.size());
            if (wrote > 0) {
                unwritten.erase(0, static_cast<std::size_t>(wrote));
                prompted = true;
            } else if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                unwritten.clear();  // nowhere to show it; the wait goes on all the same
            }
        }
        if (taken)
            continue;
        const bool begun = key.begun();
        if (ready.readable)
            taken = read_key(tty, key);
        if (!begun && key.begun())
            key_deadline = monotonic_ms() + key_rest_ms;
        if (key.begun() && monotonic_ms() >= key_deadline)
            taken = true;  // nothing more of the key came in time: it is whole
        if (taken) {
            terminal.restore();
            // The prompt's line ends, where any of it was shown.
            unwritten = prompted ? out.due("\n") : "";
        }
    }
    // An ending signal noted on the way out (while a stop that could not
    // stop the program let it through) still ends it.
    terminal.restore();
    if (ending != 0)
        signals.end_by(ending);
    close(tty);
}
