// A real interactive shell (bash, dash, busybox ash) on a pseudo-terminal of
// its own, as a person runs one in a terminal window: the test types command
// lines at it and reads the screen. Every wait is bounded, and whatever the
// session has left running is killed at the end.
#ifndef PHONEBOOK_TESTS_SHELL_TERMINAL_H
#define PHONEBOOK_TESTS_SHELL_TERMINAL_H

#include <string>
#include <vector>

#include <sys/types.h>
#include <termios.h>

#include "process.h"

// The shell's prompt, as the cases set it.
inline const std::string shell_prompt = "sh> ";

class ShellTerminal {
public:
    // `command`: the shell and its arguments, as {"/bin/dash", "-i"}. It runs
    // with PATH, HOME and TERM=dumb alone, and `env` ("NAME=value") on top.
    explicit ShellTerminal(const std::vector<std::string>& command,
                           const std::vector<std::string>& env = {});
    ~ShellTerminal();
    ShellTerminal(const ShellTerminal&) = delete;
    ShellTerminal& operator=(const ShellTerminal&) = delete;

    void type(const std::string& keys);
    // Whether `text` appears on the screen after what was there at the last
    // mark(), within `bound`.
    bool wait_for_screen(const std::string& text, Bound bound);
    void mark();
    const std::string& screen();
    // The terminal's settings as the commands that the shell runs get them:
    // stty -g, run at the shell. Empty where it did not answer within `bound`.
    std::string settings_for_commands(Bound bound);
    // The session's processes named `name` (/proc's comm) that have not
    // ended, as Linux's /proc lists them.
    std::vector<pid_t> running(const std::string& name) const;
    // The terminal's settings now, and its name.
    termios settings() const;
    const std::string& tty_name() const { return tty_name_; }

private:
    void read_screen(int wait_ms);

    int master_ = -1;
    int slave_ = -1;  // the test's own handle on the terminal, for its settings
    pid_t shell_ = -1;
    std::string tty_name_;
    std::string screen_;
    size_t marked_ = 0;
};

// The first of `paths` that is installed, else empty.
std::string installed_shell(const std::vector<std::string>& paths);

#endif
