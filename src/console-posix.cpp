// Waiting for a key on POSIX, where the shell has no "pause".
//
// It waits only where a person at the program's own terminal can answer:
// standard input is the controlling terminal, and the program is its
// foreground job. Then it switches the terminal to non-canonical mode without
// echo, prompts on standard error, takes exactly one key (key.h), and puts
// the terminal back as it was found, where it is still as the wait set it
// (another program of the job may have set its own since, and keeps them).
// What was typed after that key stays in the terminal for whoever reads
// next. Anywhere else it reads nothing, so input meant for someone else stays
// where it is.
//
// Job control is honoured as by any program that reads the terminal
// (signals.h): in the background it stops until it is brought to the
// foreground, Ctrl-Z stops it with the terminal put back, and every signal
// that ends a program ends it, a fault's too, with the terminal put back
// first where the program had changed it. Reads and writes never block: the
// program sleeps only in the one wait, where every signal reaches it. No
// descriptor of its own lands on a standard one that was closed.

#include "console.h"
#include "encoding.h"
#include "key.h"
#include "messages.h"
#include "signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string>

#include <fcntl.h>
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

long long monotonic_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The time from now until `deadline_ms`; none once it has passed.
timespec time_until(long long deadline_ms)
{
    const long long left = deadline_ms - monotonic_ms();
    timespec until{};
    if (left > 0) {
        until.tv_sec = left / 1000;
        until.tv_nsec = left % 1000 * 1000000;
    }
    return until;
}

// Whether two settings of a terminal are the same, field by field (a termios
// may hold padding, or fields that tcgetattr does not fill). Only
// async-signal-safe calls.
bool same_settings(const termios& a, const termios& b)
{
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
        a.c_lflag != b.c_lflag)
        return false;
    for (std::size_t n = 0; n < NCCS; ++n) {
        if (a.c_cc[n] != b.c_cc[n])
            return false;
    }
    return cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// The terminal's settings as the wait found them, and as it set them. Static,
// so that a fault's signal handler can put them back as well. A handler may
// come between any two steps of the wait's own code, so that what it reads is
// never half written: the wait's settings have two slots, and a new one is
// written whole in the slot not in use before that slot is named; the
// settings found change only while none of the wait's are noted.
struct Settings {
    termios found;
    termios set[2];
    volatile sig_atomic_t in_use;   // the slot of `set` that the terminal may be in
    volatile sig_atomic_t changed;  // the terminal may be in set[in_use]
};
Settings settings{};

const termios& settings_set()
{
    return settings.set[settings.in_use];
}

// Notes `set` as the settings that the terminal may be in.
void note_set(const termios& set)
{
    const int next = 1 - settings.in_use;
    settings.set[next] = set;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    settings.in_use = next;
    settings.changed = 1;
}

// Puts the settings found back, only where the program is the foreground job
// and the terminal is still in those the wait set: where another program of
// the job (a pager after a pipe) has set its own since, they are its, and
// stay. At once (TCSANOW): neither waiting for output to drain, which a
// stopped terminal never does, nor dropping what was typed after the key.
// The note is taken away only once the settings are back, so that a fault's
// signal that comes in between still finds it and puts them back itself.
// Only async-signal-safe calls.
void put_back()
{
    if (settings.changed == 0)
        return;
    termios now;
    if (tcgetpgrp(STDIN_FILENO) == getpgrp() && tcgetattr(STDIN_FILENO, &now) == 0 &&
        same_settings(now, settings_set()))
        tcsetattr(STDIN_FILENO, TCSANOW, &settings.found);
    settings.changed = 0;
}

// The terminal's wait mode, set only while the program is the foreground job,
// and put back only where the program set it and it is still so.
class Terminal {
public:
    // Non-canonical mode without echo, made from the settings the terminal
    // has, which are the ones to put back: at first, and again after a stop,
    // where the shell or the person at it (stty) may have changed them
    // meanwhile. Where the terminal is still in the wait's own mode (a shell
    // that gave the job its settings back, a stop that nothing put back
    // after), the settings found before stay the ones to put back.
    void enter()
    {
        termios now;
        if (tcgetattr(STDIN_FILENO, &now) != 0)
            return;
        if (!entered_ || !same_settings(now, settings_set())) {
            settings.changed = 0;  // the terminal is in none of the wait's settings
            std::atomic_signal_fence(std::memory_order_seq_cst);
            settings.found = now;
        }
        entered_ = true;
        termios waiting = settings.found;
        waiting.c_lflag &= ~(ICANON | ECHO);
        waiting.c_cc[VMIN] = 1;
        waiting.c_cc[VTIME] = 0;
        // Noted before the change: a fault that comes between finds the
        // terminal not in these settings yet, and leaves it be.
        note_set(waiting);
        if (tcsetattr(STDIN_FILENO, TCSANOW, &waiting) != 0) {
            settings.changed = 0;
            return;
        }
        // As the terminal holds them, which may differ from those asked for.
        if (tcgetattr(STDIN_FILENO, &now) == 0 && !same_settings(now, waiting))
            note_set(now);
    }

    bool changed() const { return settings.changed != 0; }

    // Whether the terminal is back in the settings the wait found, where it
    // had set its own: a shell put them back after a stop. (Settings of
    // another program's, as a pager's, are no sign of a stop.)
    bool put_back_since() const
    {
        termios now;
        return changed() && tcgetattr(STDIN_FILENO, &now) == 0 &&
               !same_settings(now, settings_set()) && same_settings(now, settings.found);
    }

    void restore() { put_back(); }

private:
    bool entered_ = false;
};

// Opens `name` on a descriptor above the standard ones: one of those that
// was closed stays closed, and nothing written to it reaches the terminal.
int open_above_standard(const char* name, int flags)
{
    const int fd = open(name, flags | O_CLOEXEC);
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int above = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return above;
}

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
        if (fcntl(STDERR_FILENO, F_GETFD) < 0) {
            fd_ = -1;  // closed: the prompt goes nowhere
        } else if (!isatty(STDERR_FILENO)) {
            fd_ = STDERR_FILENO;
        } else if (tcgetsid(STDERR_FILENO) == getsid(0)) {
            fd_ = tty;
        } else {
            const char* name = ttyname(STDERR_FILENO);
            own_ = name ? open_above_standard(name, O_WRONLY | O_NONBLOCK | O_NOCTTY) : -1;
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

    // Writes `text` from the start, in place of what is still unwritten;
    // nothing where there is nowhere to write it.
    void show(const std::string& text) { unwritten_ = fd_ >= 0 ? text : ""; }
    // Ends the prompt's line where any of the prompt was shown, rather than
    // writing the rest of it.
    void end_line() { show(shown_ ? "\n" : ""); }

    // Where the wait is to ask whether more can be written: -1 when nothing is due.
    int due() const { return unwritten_.empty() ? -1 : fd_; }
    // Writes what the output takes now.
    void write_some()
    {
        const ssize_t wrote = write(fd_, unwritten_.data(), unwritten_.size());
        if (wrote > 0) {
            unwritten_.erase(0, static_cast<std::size_t>(wrote));
            shown_ = true;
        } else if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            unwritten_.clear();  // nowhere to show it; the wait goes on all the same
        }
    }

private:
    int fd_ = -1;
    int own_ = -1;
    std::string unwritten_;
    bool shown_ = false;  // some of the prompt is on the screen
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
    const int tty = open_above_standard("/dev/tty", O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (tty < 0)
        return;
    // TRANSLATORS: the words of Windows' own "pause" in your language, with
    // the trailing space that keeps the cursor apart from the dots.
    const std::string prompt = translate("Press any key to continue . . . ");

    // Where the wait stands. The prompt goes out alongside the first two:
    // a key typed before it is shown answers it all the same.
    enum class Stage {
        key,       // waiting for the key
        rest,      // the key has begun: the rest of it is waited for, up to its deadline
        line_end,  // the key is in: the prompt's line is ended, where any of it was shown
    };
    Signals signals(put_back);
    Terminal terminal;
    PromptOutput out(tty);
    Key key(terminal_encoding());
    Stage stage = Stage::key;
    long long key_deadline = 0;
    bool stopped = false;  // the program stopped itself since the prompt was last shown
    out.show(prompt);
    for (;;) {
        // What a signal asked for.
        if (signals.ending() != 0) {
            terminal.restore();
            signals.end_by(signals.ending());
        }
        if (signals.suspended()) {
            terminal.restore();
            // Ctrl-Z reached the whole job already; this stops the program.
            stopped = signals.stop_by(SIGTSTP, getpid()) || stopped;
            continue;
        }

        // Where the program stands in its job.
        const pid_t front = tcgetpgrp(tty);
        if (front < 0)
            break;  // the terminal has hung up
        if (front != getpgrp()) {
            // In the background: stop the job until it is brought to the
            // foreground, as a read of the terminal would. Where nothing can
            // stop it, there is no one to wait for; and once the key is in,
            // the line end is not written to the shell's line. (What the
            // program set is the shell's now: restore() leaves it be.)
            if (stage == Stage::line_end || !signals.can_stop_by(SIGTTIN) ||
                !signals.stop_by(SIGTTIN, 0))
                break;
            stopped = true;
            continue;
        }
        if (signals.continued() && stage != Stage::line_end &&
            (stopped || terminal.put_back_since())) {
            // Stopped and continued: by its own stop, or by one it could not
            // see coming (SIGSTOP) where the shell has put its own settings
            // back since. The shell has had the terminal meanwhile and has
            // written its job messages under the prompt. The rest of a key
            // has its time again. (A SIGCONT after no stop changes nothing.)
            stopped = false;
            terminal.enter();
            out.show(prompt);
            key_deadline = monotonic_ms() + key_rest_ms;
        }
        if (stage != Stage::line_end && !terminal.changed())
            terminal.enter();
        if (stage == Stage::line_end && out.due() < 0)
            break;

        // The one wait: for the key (its rest up to the deadline) and for
        // room for the prompt.
        const timespec rest = time_until(key_deadline);
        const Ready ready = signals.wait(stage == Stage::line_end ? -1 : tty, out.due(),
                                         stage == Stage::rest ? &rest : nullptr);
        if (ready.count < 0 && errno != EINTR)
            break;  // no way to wait here
        if (ready.count < 0 || signals.noted())
            continue;

        // What it saw.
        if (ready.writable)
            out.write_some();
        if (stage == Stage::line_end)
            continue;
        bool whole = ready.readable && read_key(tty, key);
        if (stage == Stage::key && key.begun()) {
            stage = Stage::rest;
            key_deadline = monotonic_ms() + key_rest_ms;
        }
        if (stage == Stage::rest && monotonic_ms() >= key_deadline)
            whole = true;  // nothing more of the key came in time: it is whole
        if (whole) {
            stage = Stage::line_end;
            terminal.restore();
            out.end_line();
        }
    }
    // An ending signal noted on the way out (while a stop that could not
    // stop the program let it through) still ends it.
    terminal.restore();
    if (signals.ending() != 0)
        signals.end_by(signals.ending());
    close(tty);
}
