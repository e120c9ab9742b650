// A pseudo-terminal with a program running in it as the foreground job, as an
// interactive shell runs one: a session leader owns the terminal and starts
// the program in a process group of its own, takes the terminal back when the
// job stops, and gives it back on "fg". The test plays the user at the
// keyboard and reads the screen. Every wait is bounded.
#ifndef PHONEBOOK_TESTS_TERMINAL_H
#define PHONEBOOK_TESTS_TERMINAL_H

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <termios.h>

#include "process.h"
#include "terminal-settings.h"

// What became of the job.
struct JobEvent {
    // gone: ended once it was no longer the session leader's child (its
    // parent exited), how it ended not known
    enum class Kind { none, exited, killed, stopped, gone };
    Kind kind = Kind::none;
    int value = 0;  // exit status, or the signal that ended or stopped it
};

// Whether the locale `name` is installed here.
bool locale_installed(const std::string& name);

// Hides every locale installed in the C library's own directory,
// /usr/lib/locale (its archive, and the directories that Debian's
// locales-all puts there, which glibc looks in even where LOCPATH names
// another): the process and what it starts get a mount namespace of their
// own with an empty directory there, leaving the locales built into the C
// library. False where it cannot (it takes root, and Linux).
bool hide_installed_locales();

// A case whose locale is missing says so, and does not pass.
#define REQUIRE_LOCALE(name)                                                                \
    do {                                                                                    \
        if (!locale_installed(name)) {                                                      \
            GTEST_SKIP() << "NOT RUN: the locale " << (name)                                \
                         << " is not installed here (localedef makes it, as .ci/run does)"; \
        }                                                                                   \
    } while (false)

// The prompt of the wait for a key, in each of its languages (UTF-8).
inline const std::string english_prompt = "Press any key to continue . . . ";
inline const std::string simplified_prompt = "请按任意键继续. . . ";
inline const std::string traditional_prompt = "請按任意鍵繼續 . . . ";

// A case that expects a translated text skips, saying so, where the build has
// no translations (no gettext).
#define REQUIRE_TRANSLATIONS(wanted_prompt)                                                \
    do {                                                                                   \
        if (!PHONEBOOK_TRANSLATED && (wanted_prompt) != english_prompt) {                  \
            GTEST_SKIP() << "NOT RUN: this build has no translations (gettext not found)"; \
        }                                                                                  \
    } while (false)

// Bytes typed at the terminal whose end `terminal` is that nobody has read,
// as its mode counts them (in canonical mode, whole lines), once what was
// typed has arrived: typed bytes reach the line discipline through a kernel
// worker, so that a count taken at once may miss them under load. (Linux
// waits for that worker where the terminal has nothing to read yet; keys
// typed behind others still unread may be counted before they arrive.)
int unread_at(int terminal);

// A new pseudo-terminal: the master end, and the terminal end opened without
// making it anyone's controlling terminal. Both close on exec.
struct Pty {
    int master;
    int slave;
    std::string slave_name;
};
Pty open_pty();

// How the job is started, and with what.
struct JobSetup {
    enum class Start {
        foreground,  // as a shell runs a command
        background,  // as with "&": the shell keeps the terminal
        orphaned,    // in the session leader's group, as after "exec" from a login shell
    };
    // /dev/full; a pipe nobody reads; a pipe the test reads (TerminalJob::piped_output);
    // a second terminal, not the job's controlling one (TerminalJob::other_screen);
    // a closed descriptor (>&-)
    enum class Output { terminal, full, broken_pipe, pipe, other_terminal, closed };

    Start start = Start::foreground;
    Output out = Output::terminal;
    Output err = Output::terminal;
    std::vector<int> ignored;  // signals ignored from the start, as a parent's trap '' leaves them
    std::vector<int> blocked;  // signals blocked from the start, as a parent may leave them
    bool input_from_other_terminal = false;  // standard input the second terminal
    bool nonblocking = false;                // O_NONBLOCK set on the terminal's open file
    bool tostop = false;        // output from the background stops the job (stty tostop)
    bool behind_shell = false;  // run by a shell of its own in the job, as (program; ...) is
    // The second terminal takes no output (stopped, as by Ctrl-S there).
    bool other_output_stopped = false;
    // Another process keeps writing to the second terminal, 4 KiB a
    // millisecond as long as it takes them, until the job is done
    // (TerminalJob::drain_other).
    bool other_flooded = false;
    // Descriptors 3 to 1,023 open in the job as its parent leaked them, the
    // limit raised above them: the program's own open at 1,024 and above.
    bool descriptors_to_1023 = false;
    // The most descriptors the job may have open, as ulimit -n sets it (0:
    // the test's own limit).
    int open_files = 0;
    // No locale installed but the C library's own (hide_installed_locales()).
    bool locales_hidden = false;
    // Started by a parent of its own in the job, which exits once the program
    // has stopped: the job's process group is orphaned then, and the kernel
    // sends it SIGHUP and SIGCONT. Its end is JobEvent::Kind::gone.
    bool parent_exits_when_stopped = false;
    // Another process in the job that keeps reading the terminal, as in a
    // pipeline both of whose ends read it.
    bool other_reader = false;
    // Another process in the job asleep in a read of the terminal, until it
    // takes the first byte typed, as cat does at the head of a pipeline.
    bool blocked_reader = false;
    // Keys typed before the job starts: a line typed ahead, or Ctrl-S, which
    // stops the terminal's output.
    std::string typed_ahead;
    // "NAME=value" for the job's environment, in which LANG, LANGUAGE and
    // LC_* are unset otherwise: the C locale unless a case names another.
    std::vector<std::string> env;
};

class TerminalJob {
public:
    explicit TerminalJob(const std::string& program, const JobSetup& setup = {});
    ~TerminalJob();
    TerminalJob(const TerminalJob&) = delete;
    TerminalJob& operator=(const TerminalJob&) = delete;

    // The terminal's settings as they were before the job started, and now.
    const termios& initial_settings() const { return initial_; }
    termios settings() const;
    // Sets the terminal's settings, as another program of the job would.
    void change_settings(const termios& to);
    bool wait_for_settings(const std::function<bool(const termios&)>& wanted, Bound bound);

    // What the job wrote to Output::pipe so far.
    std::string piped_output();

    // Everything written to the terminal so far.
    const std::string& screen() const { return screen_; }
    // The second terminal: what was written to it so far, typing at it, and
    // what was typed at it that nobody has read.
    std::string other_screen();
    void type_at_other(const std::string& keys);
    // Reads what is written to the second terminal for `bound`, and leaves it unkept.
    void drain_other(Bound bound);
    // The process that floods the second terminal (other_flooded) is done
    // and gone, and writes no more to it.
    void end_flood();
    int other_unread() const;
    bool wait_for_screen(const std::string& text, Bound bound);

    void type(const std::string& keys);
    // What bash does when a job stops: put the shell's own settings back.
    void reset_settings();
    // Runs stty with `arguments` (as "-ixon" or "sane") on the terminal, as
    // the person types it at the shell while the job is stopped; false where
    // it failed or did not end within seconds.
    bool stty(const std::string& arguments);
    // Bytes typed at the terminal that nobody has read, whole lines or not.
    // Only while the job is stopped or done: it switches the mode to count.
    int unread_input() const;
    // The far end goes away, as when a terminal window is closed.
    void hang_up();

    JobEvent wait_for_event(Bound bound);
    pid_t pid() const { return job_; }
    void send(int signal);
    // What "fg" and "bg" do: continue the job, with the terminal or without.
    void resume_in_foreground();
    void resume_in_background();

private:
    void read_screen(int wait_ms);
    void command(char what);  // to the session leader

    int master_ = -1;
    int slave_ = -1;            // the test's own handle on the terminal, for its settings
    int commands_ = -1;         // to the session leader
    int events_ = -1;           // from the session leader
    int piped_ = -1;            // the test's end of Output::pipe
    Pty other_ = {-1, -1, ""};  // the second terminal, where the setup asks for it
    pid_t flood_ = -1;          // the process that writes to it, where the setup asks for one
    std::string other_screen_;
    pid_t leader_ = -1;
    pid_t job_ = -1;
    termios initial_{};
    std::string screen_;
};

#endif
