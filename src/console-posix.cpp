// Waiting for a key on POSIX, where the shell has no "pause".
//
// It waits only where a person at the program's own terminal can answer:
// standard input is the controlling terminal, and the program is its
// foreground job. Then it switches the terminal to non-canonical mode without
// echo (terminal-mode.h), prompts on standard error (prompt-output.h), takes
// exactly one key (key.h), and puts the terminal back as it was found, where
// it is still as the wait set it (another program of the job may have set its
// own since, and keeps them).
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
#include "prompt-output.h"
#include "signals.h"
#include "terminal-mode.h"

#include <cerrno>
#include <csignal>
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

}  // namespace

void wait_for_key()
{
    // Only the controlling terminal connects the program to a person's
    // keyboard and to job control; any other input is left alone.
    const pid_t session = getsid(0);
    if (session < 0 || tcgetsid(STDIN_FILENO) != session)
        return;
    // Translated before any descriptor of the wait's own is open, so that
    // finding the catalog never lacks one: the prompt's language does not
    // depend on how many are free (ulimit -n), nor on whether an error
    // message was translated before it.
    // TRANSLATORS: the words of Windows' own "pause" in your language, with
    // the trailing space that keeps the cursor apart from the dots.
    const std::string prompt = translate("Press any key to continue . . . ");
    // A file description of the program's own, non-blocking: no read or
    // write on it ever blocks, and no flag that others share is changed.
    const int tty = open_above_standard("/dev/tty", O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (tty < 0)
        return;

    // Where the wait stands. The prompt goes out alongside the first two:
    // a key typed before it is shown answers it all the same.
    enum class Stage {
        key,       // waiting for the key
        rest,      // the key has begun: the rest of it is waited for, up to its deadline
        line_end,  // the key is in: the prompt's line is ended, where any of it was shown
    };
    Signals signals(TerminalMode::put_back);
    TerminalMode terminal;
    PromptOutput out(tty);
    Key key(terminal_encoding());
    Stage stage = Stage::key;
    long long key_deadline = 0;
    bool stopped = false;  // the program stopped itself since the prompt was last shown
    out.show(prompt);
    for (;;) {
        // What a signal asked for.
        if (signals.ending() != 0) {
            terminal.put_back();
            signals.end_by(signals.ending());
        }
        if (signals.suspended()) {
            terminal.put_back();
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
            // program set is the shell's now: put_back() leaves it be.)
            if (stage == Stage::line_end || !signals.can_stop_by(SIGTTIN) ||
                !signals.stop_by(SIGTTIN, 0))
                break;
            stopped = true;
            continue;
        }
        // After a stop, the wait goes on as it began. A stop of its own
        // (Ctrl-Z, the background) the program knows of; one it cannot see
        // coming (SIGSTOP) it knows by the SIGCONT after it, where the
        // terminal shows that a shell has had it meanwhile
        // (TerminalMode::left_by_a_shell()). The wait then enters its mode
        // again wherever the terminal is no longer in it, made from the
        // settings it finds, which are then the ones the key puts back; shows
        // the prompt again, under the job messages the shell has written;
        // and gives the rest of a key its time again. A SIGCONT that follows
        // no stop changes nothing: another program of the job (a pager) that
        // has set its own settings meanwhile keeps them.
        if (signals.continued() && stage != Stage::line_end &&
            (stopped || terminal.left_by_a_shell())) {
            stopped = false;
            terminal.enter();
            out.show(prompt);
            key_deadline = monotonic_ms() + key_rest_ms;
        }
        if (stage != Stage::line_end && !terminal.entered())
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
            terminal.put_back();
            out.end_line();
        }
    }
    // An ending signal noted on the way out (while a stop that could not
    // stop the program let it through) still ends it.
    terminal.put_back();
    if (signals.ending() != 0)
        signals.end_by(signals.ending());
    close(tty);
}
