// Waiting for a key on POSIX, where the shell has no "pause".
//
// With a terminal on standard input: prompt on standard error, switch the
// terminal to non-canonical mode without echo, take one whole key, and put
// the terminal back exactly as it was found. Signals that end or stop the
// program put it back too. Without a terminal there is no one to wait for,
// and nothing is read, so input meant for someone else stays where it is.

#include "console.h"

#include <cerrno>
#include <cstdio>

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The rest of a key (an escape sequence, a multi-byte character) follows its
// first byte at once; bytes that arrive within this time belong to the key.
constexpr int key_tail_ms = 50;

constexpr char prompt[] = "Press any key to continue . . . ";

// The terminal as found, and as set for the wait. Both are written before any
// handler that reads them is installed.
termios found;
termios waiting;

// Signals that end the program, and what was in place for them before.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int signal_count = sizeof ending_signals / sizeof ending_signals[0];
struct sigaction before_ending[signal_count];
struct sigaction before_suspend;

// write(2) rather than stdio: this is also called from a signal handler.
void show_prompt()
{
    if (write(STDERR_FILENO, prompt, sizeof prompt - 1) < 0) {
        // Nowhere to show it; the wait goes on all the same.
    }
}

void set_handler(int sig, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// Ctrl-C and the like: put the terminal back, then end by the same signal, as
// the program would have without a handler. The signal stays blocked while the
// handler runs and arrives, now with its default action, as it returns.
void on_ending_signal(int sig)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &found);
    set_handler(sig, SIG_DFL);
    raise(sig);
}

// Ctrl-Z: put the terminal back while stopped; once continued, wait on
// without echo, under the prompt again, since the shell has written its
// job messages since.
void on_suspend(int)
{
    const int saved_errno = errno;
    tcsetattr(STDIN_FILENO, TCSANOW, &found);

    set_handler(SIGTSTP, SIG_DFL);
    sigset_t suspend;
    sigemptyset(&suspend);
    sigaddset(&suspend, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
    raise(SIGTSTP);  // stops here until continued

    set_handler(SIGTSTP, on_suspend);
    tcsetattr(STDIN_FILENO, TCSANOW, &waiting);
    show_prompt();
    errno = saved_errno;
}

sigset_t guarded_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ending_signals)
        sigaddset(&set, sig);
    sigaddset(&set, SIGTSTP);
    return set;
}

// Installs a handler unless the signal is ignored: a program started under
// nohup, or in the background by a non-interactive shell, keeps ignoring it.
void take_over(int sig, void (*handler)(int), struct sigaction& before)
{
    sigaction(sig, nullptr, &before);
    if (before.sa_handler != SIG_IGN)
        set_handler(sig, handler);
}

// Both switches run with the guarded signals blocked, so that no handler
// sees the terminal and the handlers half changed.
void enter_wait()
{
    const sigset_t guarded = guarded_signals();
    sigset_t mask;
    sigprocmask(SIG_BLOCK, &guarded, &mask);
    for (int n = 0; n < signal_count; ++n)
        take_over(ending_signals[n], on_ending_signal, before_ending[n]);
    take_over(SIGTSTP, on_suspend, before_suspend);
    tcsetattr(STDIN_FILENO, TCSANOW, &waiting);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
}

void leave_wait()
{
    const sigset_t guarded = guarded_signals();
    sigset_t mask;
    sigprocmask(SIG_BLOCK, &guarded, &mask);
    // TCSAFLUSH drops whatever of the key is still unread.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &found);
    for (int n = 0; n < signal_count; ++n)
        sigaction(ending_signals[n], &before_ending[n], nullptr);
    sigaction(SIGTSTP, &before_suspend, nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// Waits for one key press and takes all of its bytes. A read error or a
// terminal that has gone away ends the wait as a key would.
void read_key()
{
    char bytes[64];
    ssize_t got;
    do
        got = read(STDIN_FILENO, bytes, sizeof bytes);
    while (got < 0 && errno == EINTR);
    if (got <= 0)
        return;

    pollfd terminal = {STDIN_FILENO, POLLIN, 0};
    while (poll(&terminal, 1, key_tail_ms) > 0 && (terminal.revents & POLLIN) &&
           read(STDIN_FILENO, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace

void wait_for_key()
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &found) != 0)
        return;
    waiting = found;
    waiting.c_lflag &= ~(ICANON | ECHO);
    waiting.c_cc[VMIN] = 1;
    waiting.c_cc[VTIME] = 0;

    enter_wait();
    show_prompt();
    read_key();
    leave_wait();
    std::fputc('\n', stderr);
}
