// What the cases of the wait for a key share: the prompt and the wait's mode
// as a case sees them, how a case ends the wait, and the processor time the
// program used meanwhile.
#ifndef PHONEBOOK_TESTS_KEY_WAIT_H
#define PHONEBOOK_TESTS_KEY_WAIT_H

#include <ostream>
#include <string>

#include <sys/types.h>
#include <termios.h>

#include "terminal.h"

inline const std::string& prompt = english_prompt;

// The terminal in the wait's mode: no echo, no line editing.
bool waiting_for_key(const termios& t);

// The text on the terminal after the last prompt: with no echo, just the
// prompt's own line end.
std::string after_prompt(const TerminalJob& job);

// A key typed ends the wait: the program exits with status 0, its prompt's
// line ended, and the terminal put back as it was found.
void a_key_ends_the_wait(TerminalJob& job);

// The processor time `pid` has used so far, in clock ticks (Linux's /proc);
// -1 where there is no such process.
long cpu_ticks(pid_t pid);
// The process whose parent is `parent` (the first found), from Linux's
// /proc; 0 where there is none.
pid_t child_of(pid_t parent);
// The same, of those whose command name (/proc's comm) is `name`.
pid_t child_named(pid_t parent, const std::string& name);
// How many times `pid` has gone to sleep and woken so far, or been put aside
// for another process (Linux's /proc); -1 where there is no such process.
long wake_ups(pid_t pid);

// A signal that ends the program while it waits: the terminal is put back,
// and the program ends by that same signal, as an interrupted program does.
struct Ending {
    const char* name;
    std::string keys;  // typed at the terminal, or empty to send the signal
    int signal;
};

void PrintTo(const Ending& ending, std::ostream* os);

// Types the keys of `ending` at the terminal, or sends its signal where it
// has none.
void end_wait(TerminalJob& job, const Ending& ending);

// How many prompts are on the screen so far.
int count_prompts(const TerminalJob& job);

// Whether strace was found when this was built and can trace a program here.
bool strace_usable();

// A case that needs strace says NOT RUN where there is none.
#define REQUIRE_STRACE()                                                                 \
    do {                                                                                 \
        if (!strace_usable()) {                                                          \
            GTEST_SKIP() << "NOT RUN: no strace that can trace a program here (Debian: " \
                            "strace)";                                                   \
        }                                                                                \
    } while (false)

// `text` as one word to the shell, whatever it holds: in single quotes, each
// of its own as '\''. (The build tree's path may hold $, a backquote or a
// quote.)
std::string shell_quoted(const std::string& text);

// Writes at `script` a script that runs the program under strace with
// `options`; false where it cannot.
bool write_traced(const std::string& script, const std::string& options);

#endif
