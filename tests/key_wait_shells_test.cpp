// The wait for a key under real interactive shells (dash, bash, busybox ash)
// at a terminal of their own, typed at as a person types: where the job loses
// the terminal without a stop, the settings the shell's next commands get.

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "key_wait.h"
#include "process.h"
#include "shell_terminal.h"

namespace {

struct Shell {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::string> args;
};

const Shell dash = {"dash", {"/usr/bin/dash", "/bin/dash"}, {"-i"}};
const Shell bash = {"bash", {"/usr/bin/bash", "/bin/bash"}, {"--norc", "--noprofile", "-i"}};

#define REQUIRE_SHELL(shell)                                                    \
    const std::string shell_path = installed_shell((shell).paths);              \
    do {                                                                        \
        if (shell_path.empty())                                                 \
            GTEST_SKIP() << "NOT RUN: " << (shell).name << " is not installed"; \
    } while (false)

std::vector<std::string> command_of(const std::string& path, const Shell& shell)
{
    std::vector<std::string> command = {path};
    command.insert(command.end(), shell.args.begin(), shell.args.end());
    return command;
}

// How the job loses the terminal while the program waits in its group.
struct Loss {
    const char* name;
    Shell shell;
    // The command line typed, with PROGRAM for the program.
    std::string line;
    // What the line writes once the program has ended by itself, or empty.
    std::string ended;
    // The shell's environment. bash saves the terminal's settings as its own
    // the moment a job ends, and its line editor takes them as it starts on
    // the next line: a prompt command that takes its time (five times the
    // program's look at the terminal, a quarter of a second) lets that look
    // come first, so that what the case sees does not hang on which process
    // the kernel runs first.
    std::vector<std::string> env;
};

void PrintTo(const Loss& loss, std::ostream* os)
{
    *os << loss.name;
}

const std::string program = shell_quoted(PHONEBOOK_PROGRAM);

// The shell takes the terminal back once sh ends: the program, left in the
// background as an orphan, puts its settings back and ends, having read no
// key, by the status that a wait without a key has.
const Loss losses[] = {
    {"DashParentEnds", dash, "sh -c '\"$0\" </dev/tty & sleep 1' " + program, "", {}},
    {"DashShEnds",
     dash,
     "sh -c '(\"$0\" </dev/tty; echo \"=$?\"=) & sleep 1' " + program,
     "=0=",
     {}},
    {"BashParentEnds",
     bash,
     "sh -c '\"$0\" </dev/tty & sleep 1' " + program,
     "",
     {"PROMPT_COMMAND=sleep 1.3"}},
};

// Whether the session's processes named `name` have ended within seconds.
bool ends(const ShellTerminal& shell, const std::string& name)
{
    for (int tries = 0; tries < 500 && !shell.running(name).empty(); ++tries)
        std::this_thread::sleep_for(10ms);
    return shell.running(name).empty();
}

// The shell at its first prompt; `before` gets the settings its commands get.
void at_first_prompt(ShellTerminal& shell, std::string& before)
{
    ASSERT_TRUE(shell.wait_for_screen(shell_prompt, 5s)) << shell.screen();
    before = shell.settings_for_commands(5s);
    ASSERT_FALSE(before.empty()) << shell.screen();
    ASSERT_TRUE(shell.wait_for_screen(shell_prompt, 5s)) << shell.screen();
}

class Lost : public testing::TestWithParam<Loss> {};

TEST_P(Lost, PutsBack)
{
    const Loss& loss = GetParam();
    REQUIRE_SHELL(loss.shell);
    ShellTerminal shell(command_of(shell_path, loss.shell), loss.env);
    std::string before;
    ASSERT_NO_FATAL_FAILURE(at_first_prompt(shell, before));

    shell.mark();
    shell.type(loss.line + "\n");
    ASSERT_TRUE(shell.wait_for_screen(prompt, 5s)) << shell.screen();
    ASSERT_TRUE(shell.wait_for_screen(shell_prompt, 5s)) << "sh did not end: " << shell.screen();
    if (!loss.ended.empty()) {
        EXPECT_TRUE(shell.wait_for_screen(loss.ended, 5s)) << shell.screen();
    }
    EXPECT_TRUE(ends(shell, "phonebook")) << "waits on, orphaned";
    EXPECT_EQ(shell.settings_for_commands(5s), before) << shell.screen();
}

INSTANTIATE_TEST_SUITE_P(, Lost, testing::ValuesIn(losses),
                         [](const auto& info) { return std::string(info.param.name); });

// A container's program (unshare -fp --mount-proc) at the shell, whose
// unshare is killed from elsewhere: the shell takes the terminal back, and
// the program, orphaned, puts its settings back and ends.
TEST(Shell, UnshareKilledPutsBack)
{
    REQUIRE_SHELL(dash);
    const std::string unshare = PHONEBOOK_UNSHARE;
    if (unshare.empty() || run({unshare, "-fp", "--mount-proc", "true"}).exit_code != 0)
        GTEST_SKIP() << "NOT RUN: no unshare that makes a PID namespace here";
    ShellTerminal shell(command_of(shell_path, dash));
    std::string before;
    ASSERT_NO_FATAL_FAILURE(at_first_prompt(shell, before));
    shell.mark();
    shell.type(shell_quoted(unshare) + " -fp --mount-proc " + program + "\n");
    ASSERT_TRUE(shell.wait_for_screen(prompt, 5s)) << shell.screen();
    const std::vector<pid_t> killed = shell.running("unshare");
    ASSERT_EQ(killed.size(), 1U);
    shell.mark();
    ASSERT_EQ(kill(killed[0], SIGKILL), 0);
    ASSERT_TRUE(shell.wait_for_screen(shell_prompt, 5s)) << shell.screen();
    EXPECT_TRUE(ends(shell, "phonebook")) << "waits on, orphaned";
    EXPECT_EQ(shell.settings_for_commands(5s), before) << shell.screen();
}

// Under dash, which leaves the terminal as it finds it: Ctrl-Z, then stty
// -icanon -echo typed at the shell, are the person's settings, though they are
// the wait's own mode; fg, and the key leaves them so.
TEST(Shell, DashCtrlZSttyKept)
{
    REQUIRE_SHELL(dash);
    ShellTerminal shell(command_of(shell_path, dash));
    std::string before;
    ASSERT_NO_FATAL_FAILURE(at_first_prompt(shell, before));
    shell.mark();
    shell.type(program + "\n");
    ASSERT_TRUE(shell.wait_for_screen(prompt, 5s)) << shell.screen();
    shell.mark();
    shell.type("\x1a");
    ASSERT_TRUE(shell.wait_for_screen(shell_prompt, 5s)) << shell.screen();
    shell.type("stty -icanon -echo\n");
    const std::string typed = shell.settings_for_commands(5s);
    ASSERT_NE(typed, before);
    ASSERT_TRUE(shell.wait_for_screen(shell_prompt, 5s)) << shell.screen();
    shell.mark();
    shell.type("fg\n");
    ASSERT_TRUE(shell.wait_for_screen(prompt, 5s)) << shell.screen();
    shell.mark();
    shell.type("x");
    ASSERT_TRUE(shell.wait_for_screen(shell_prompt, 5s)) << shell.screen();
    EXPECT_EQ(shell.settings_for_commands(5s), typed) << shell.screen();
}

}  // namespace
