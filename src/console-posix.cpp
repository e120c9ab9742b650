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
// first where the program had changed it; and where the job loses the
// terminal without a stop, it puts its settings back and ends. Where it
// stands in its job the kernel tells it (a read of nothing, SIGTTIN blocked,
// fails from the background), not the process groups' numbers alone, which
// both read 0 inside a PID namespace whose job began outside it. The wait's reads and
// writes never block (key-input.h): it sleeps only in the one wait, where
// every signal reaches it. No descriptor of its own lands on a standard one
// that was closed (descriptors.h).

#include "console.h"
#include "encoding.h"
#include "key-input.h"
#include "key.h"
#include "messages.h"
#include "monotonic.h"
#include "prompt-output.h"
#include "signals.h"
#include "terminal-mode.h"

#include <cerrno>
#include <csignal>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

// How long the rest of a key may take after its first byte. Half a second,
// as readline waits: long enough for an escape sequence or a character to
// arrive whole over a slow ssh or serial link, short enough that Escape on
// its own (which sends nothing after it) still ends the wait at once to a
// person.
constexpr long long key_rest_ms = 500;

// How often a program that nothing can stop in the background (the first
// process of a PID namespace) looks whether the terminal is its own again:
// it sleeps meanwhile, and a SIGCONT (fg) or an ending signal wakes it.
constexpr timespec background_look = {0, 250 * 1000000L};

// How often the wait looks whether its job still has the terminal: a shell
// may take it back without a stop, as when the job's last process but the
// program ends (sh -c 'phonebook </dev/tty & sleep 1'); the settings are then
// put back, and the wait ends, as an orphan's place cannot come back. The
// same time is given to the shell to take the terminal after the end of the
// program's parent, before the wait's mode is set again.
constexpr long long place_look_ms = 250;

// Where the program stands in its job.
enum class Place {
    front,  // its job has the terminal
    away,   // it was in the background, and stopped or slept until woken
    lost,   // no one to wait for: the terminal hung up, or nothing can
            // stop it in the background, or the key is in there
};

// The wait for a key, step by step: act on what a signal asked, take the
// job's place, enter the wait's mode again after a stop, wait, read.
class KeyWait {
public:
    KeyWait(const KeyInput& input, const std::string& prompt)
        : signals_(wait_mode::put_back),
          out_(input.fd(), input.shared()),
          key_(terminal_encoding()),
          input_(input),
          tty_(input.fd()),
          prompt_(prompt)
    {
    }
    void run();

private:
    bool act_on_signals();
    Place take_the_jobs_place();
    Place wait_in_the_background();
    void resume_after_a_stop();
    bool after_the_parent();
    bool wait_and_read();
    bool read_the_key(bool readable);

    Signals signals_;
    PromptOutput out_;
    Key key_;
    const KeyInput& input_;
    int tty_;
    std::string prompt_;
    bool key_in_ = false;         // the key is whole: only the prompt's line end is left
    long long key_deadline_ = 0;  // once the key has begun, the time its rest is due by
    bool away_ = false;           // stopped or in the background since the prompt was shown
    long long held_until_ = 0;    // the mode is not set again before, after the parent's end
};

void KeyWait::run()
{
    out_.show(prompt_);
    for (;;) {
        if (act_on_signals())
            continue;  // what came while it was stopped is acted on first
        const Place place = take_the_jobs_place();
        if (place == Place::lost)
            break;
        if (place == Place::away)
            continue;
        resume_after_a_stop();
        if (after_the_parent())
            continue;
        // Refused from the background, its note says so; refused otherwise,
        // the wait goes on without its mode, and tries again as it wakes.
        if (!key_in_ && !wait_mode::entered() && !wait_mode::enter() && signals_.noted())
            continue;
        if (key_in_ && out_.due() < 0)
            break;
        if (!wait_and_read())
            break;
    }
    // An ending signal noted on the way out (while a stop that could not
    // stop the program let it through) still ends it.
    wait_mode::put_back();
    if (signals_.ending() != 0)
        signals_.end_by(signals_.ending());
}

// An ending signal ends the program, the terminal put back first; Ctrl-Z
// stops it so. True where it was stopped, or where a signal came while a
// stop that stopped nothing gave the shell its time.
bool KeyWait::act_on_signals()
{
    if (signals_.ending() != 0) {
        wait_mode::put_back();
        signals_.end_by(signals_.ending());
    }
    if (const int stop = signals_.suspended()) {
        wait_mode::put_back();
        // Ctrl-Z reached the whole job already; this stops the program, by
        // the signal that asked for it (SIGTSTP, or SIGTTIN or SIGTTOU that
        // someone sent).
        if (signals_.stop_by(stop, getpid())) {
            away_ = true;
            return true;
        }
        // Nothing stopped it (its process group orphaned, or the first
        // process of a PID namespace, while the rest of its job stopped):
        // the shell is given its time to take the terminal before the wait
        // looks where it stands and enters its mode again. A signal that
        // came meanwhile is acted on first: the wait ahead would sleep on
        // past its note.
        signals_.wait(-1, -1, &background_look);
        return signals_.noted();
    }
    return false;
}

// Where the program stands in its job, as the kernel says
// (wait_mode::in_the_foreground()).
Place KeyWait::take_the_jobs_place()
{
    signals_.sent_to_the_background();  // an earlier call's: this looks anew
    if (tcgetpgrp(tty_) < 0)
        return Place::lost;  // the terminal has hung up
    return wait_mode::in_the_foreground(tty_) ? Place::front : wait_in_the_background();
}

// In the background: the job stops until it is brought to the foreground, as
// by a read of the terminal, which draws the kernel's SIGTTIN for the whole
// job, or fails with EIO where nothing can stop it (its process group
// orphaned). Where the stop is dropped, as it is for the first process of a
// PID namespace, the program sleeps until the terminal is its own. Once the
// key is in, the line end is not written to the shell's line.
Place KeyWait::wait_in_the_background()
{
    char nothing = 0;
    if (key_in_ || !signals_.can_stop_by(SIGTTIN) || (read(tty_, &nothing, 0) < 0 && errno == EIO))
        return Place::lost;
    away_ = true;
    if (!signals_.stop_by(SIGTTIN, 0))
        signals_.wait(-1, -1, &background_look);
    return Place::away;
}

// After a stop, the wait goes on as it began. A stop of its own (Ctrl-Z, the
// background) the program knows of; one it cannot see coming (SIGSTOP) it
// knows by the SIGCONT after it, where the terminal shows that a shell has
// had it meanwhile (wait_mode::left_by_a_shell()). The wait then enters its
// mode again wherever the terminal is no longer in it, made from the
// settings it finds, which are then the ones the key puts back; shows the
// prompt again, under the job messages the shell has written; and gives the
// rest of a key its time again. A SIGCONT that follows no stop changes
// nothing: another program of the job (a pager) that has set its own
// settings meanwhile keeps them.
void KeyWait::resume_after_a_stop()
{
    const bool continued = signals_.continued();
    if (key_in_ || !(away_ || (continued && wait_mode::left_by_a_shell())))
        return;
    away_ = false;
    if (!wait_mode::enter())
        return;  // from the background after all: its note says so
    out_.show(prompt_);
    key_deadline_ = monotonic_ms() + key_rest_ms;
}

// The end of the program's parent may be the end of the job to the shell
// that ran it, which then takes the terminal back at once, and keeps the
// settings it finds: the wait's mode is put back first, and set again only
// where, a moment later, the terminal is still the job's. True while the
// wait holds off meanwhile, the key not read.
bool KeyWait::after_the_parent()
{
    if (signals_.parent_left()) {
        wait_mode::put_back();
        held_until_ = monotonic_ms() + place_look_ms;
    }
    if (key_in_ || monotonic_ms() >= held_until_)
        return false;
    const timespec held = time_until(held_until_);
    signals_.wait(-1, out_.due(), &held);
    return true;
}

// The one wait: for the key (its rest up to the deadline) and for room for
// the prompt, looking now and then whether the terminal is still the job's;
// then what it saw. False where there is no way to wait here, or where the
// terminal refused the read.
bool KeyWait::wait_and_read()
{
    const long long now = monotonic_ms();
    const bool begun = !key_in_ && key_.begun();
    const timespec look = time_until(
        begun && key_deadline_ < now + place_look_ms ? key_deadline_ : now + place_look_ms);
    const Ready ready = signals_.wait(key_in_ ? -1 : tty_, out_.due(), &look);
    if (ready.count < 0)
        return errno == EINTR;
    if (signals_.noted())
        return true;
    if (ready.writable)
        out_.write_some();
    return key_in_ || read_the_key(ready.readable);
}

// Takes what has come of the key. Once it is whole, or nothing more of it
// came in time, the terminal is put back at once and the prompt's line ended.
// False where the terminal refused the read: no key.
bool KeyWait::read_the_key(bool readable)
{
    const bool had_begun = key_.begun();
    const Read got = readable ? input_.read(key_, signals_) : Read::more;
    if (got == Read::away)
        return false;
    bool whole = got == Read::whole;
    if (!had_begun && key_.begun())
        key_deadline_ = monotonic_ms() + key_rest_ms;
    if (had_begun && monotonic_ms() >= key_deadline_)
        whole = true;
    if (whole) {
        key_in_ = true;
        wait_mode::put_back();
        out_.end_line();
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
    // Translated before any descriptor of the wait's own is open, so that
    // finding the catalog never lacks one: the prompt's language does not
    // depend on how many are free (ulimit -n), nor on whether an error
    // message was translated before it.
    // TRANSLATORS: the words of Windows' own "pause" in your language, with
    // the trailing space that keeps the cursor apart from the dots.
    const std::string prompt = translate("Press any key to continue . . . ");
    const KeyInput input;
    if (input.fd() >= 0)
        KeyWait(input, prompt).run();
}
