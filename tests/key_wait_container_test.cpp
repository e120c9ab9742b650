// The wait for a key as a container's program, started from a job-control
// shell: the first process of a PID namespace (unshare -fp --mount-proc),
// whose process group began outside it, so that both the group's number and
// the terminal's foreground group read 0 there, and the kernel drops every
// signal of default action sent to it; and a mount namespace whose /dev has
// no node for the terminal.

#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builds.h"
#include "key_wait.h"
#include "process.h"
#include "terminal.h"

namespace {

// Where unshare cannot make what `arguments` ask for, the case says NOT RUN
// with unshare's own words.
#define REQUIRE_UNSHARE(arguments)                                                          \
    do {                                                                                    \
        if (std::string(PHONEBOOK_UNSHARE).empty())                                         \
            GTEST_SKIP() << "NOT RUN: unshare was not found when this was built (Debian: "  \
                            "util-linux)";                                                  \
        std::vector<std::string> probe = {PHONEBOOK_UNSHARE};                               \
        for (const std::string& argument : arguments)                                       \
            probe.push_back(argument);                                                      \
        const Outcome made = run(probe, {}, 10s);                                           \
        if (made.exit_code != 0)                                                            \
            GTEST_SKIP() << "NOT RUN: unshare " << arguments[0] << " failed: " << made.err; \
    } while (false)

const std::vector<std::string> pid_namespace = {"-fp", "--mount-proc", "true"};
const std::vector<std::string> bare_dev = {"-m", "sh", "-c", "mount -t tmpfs none /dev"};
// What the cases take away of /proc: all of it; under the sanitizers, whose
// runtime reads the process's own maps there, the process's descriptors
// alone, by which the program would find its terminal.
#ifdef __SANITIZE_ADDRESS__
const std::string hide_proc = "mount -t tmpfs none /proc/$$/fd";
#else
const std::string hide_proc = "mount -t tmpfs none /proc";
#endif
const std::vector<std::string> no_proc = {"-m", "sh", "-c", hide_proc};
const std::vector<std::string> bare_root = {"-m", "sh", "-c",
                                            "mount -t tmpfs none /dev && " + hide_proc};

// A script at `path` that runs the program as `command` has it.
void write_script(const std::string& path, const std::string& command)
{
    std::ofstream(path) << "#!/bin/sh\nexec " << command << "\n";
    ASSERT_EQ(chmod(path.c_str(), 0700), 0);
}

// The program as a container's: unshare's child, the first process of its
// PID namespace.
std::string as_first_process()
{
    return shell_quoted(PHONEBOOK_UNSHARE) + " -fp --mount-proc " + shell_quoted(PHONEBOOK_PROGRAM);
}

// unshare's child, once it is there.
pid_t the_program(const TerminalJob& job)
{
    for (int tries = 0; tries < 500; ++tries) {
        if (const pid_t child = child_of(job.pid()))
            return child;
        std::this_thread::sleep_for(Bound(10ms));
    }
    return 0;
}

// The share of a processor that `pid` takes over a second, in percent.
long cpu_share(pid_t pid)
{
    const long before = cpu_ticks(pid);
    std::this_thread::sleep_for(1s);
    return (cpu_ticks(pid) - before) * 100 / sysconf(_SC_CLK_TCK);
}

// A shell's line editor holds the terminal while the job runs in the
// background: character mode without echo.
termios line_editors(termios t)
{
    t.c_lflag &= ~(ICANON | ECHO);
    return t;
}

// Started in the background where the job is to stop by SIGTTIN, else in
// the foreground.
JobSetup started_for(int stop)
{
    JobSetup setup;
    setup.start = stop == SIGTTIN ? JobSetup::Start::background : JobSetup::Start::foreground;
    return setup;
}

// A container's program in a job of the harness's shell: the script that
// starts it, and the program once it runs.
struct Container {
    Container() { write_script(script, as_first_process()); }

    // Started as `started_for(signal)` says, the job stops by `signal`
    // (Ctrl-Z typed, or SIGTTIN for a read from the background), and the
    // program then sleeps.
    void start_and_stop(TerminalJob& job, int signal)
    {
        if (signal == SIGTSTP) {
            ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
            job.type("\x1a");
        }
        const JobEvent stop = job.wait_for_event(5s);
        ASSERT_EQ(stop.kind, JobEvent::Kind::stopped) << job.screen();
        EXPECT_EQ(stop.value, signal);
        program = the_program(job);
        ASSERT_GT(program, 0) << "the program is not unshare's child";
        EXPECT_LT(cpu_share(program), 10) << "it spins in the background";
    }

    const TemporaryDirectory directory;
    const std::string script = (directory.path() / "first").string();
    pid_t program = 0;
};

// The program waits, and a key ends it with status 0 and the settings it
// found put back, the key taken.
void waits_until_a_key_puts_back_the_settings_found(TerminalJob& job)
{
    EXPECT_EQ(job.wait_for_event(300ms).kind, JobEvent::Kind::none) << "did not wait";
    job.type("x");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
    EXPECT_EQ(job.unread_input(), 0) << "the key left for the shell";
}

// Started in the background, or sent there by Ctrl-Z: the job stops, the
// program sleeps, and after fg it waits, and the key puts back the settings
// found at fg, not those of the shell's line editor meanwhile.
TEST(Container, BgSleepsThenFgWaits)
{
    REQUIRE_UNSHARE(pid_namespace);
    for (const int stop : {SIGTTIN, SIGTSTP}) {
        SCOPED_TRACE(strsignal(stop));
        Container container;
        TerminalJob job(container.script, started_for(stop));
        ASSERT_NO_FATAL_FAILURE(container.start_and_stop(job, stop));
        job.change_settings(line_editors(job.initial_settings()));
        std::this_thread::sleep_for(Bound(300ms));  // a look of the program's at the terminal
        job.reset_settings();                       // the line editor's end, at Enter
        job.resume_in_foreground();
        ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s)) << "not waiting after fg";
        ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
        waits_until_a_key_puts_back_the_settings_found(job);
    }
}

// Stopped, an ending signal sent to the program ends it, by the status a
// shell gives that signal, the terminal as the shell has it; the shell's
// kill then continues unshare, which tells it.
struct ContainerEnding {
    const char* name;
    int stop;
    int signal;
};

void PrintTo(const ContainerEnding& ending, std::ostream* os)
{
    *os << ending.name;
}

class InContainer : public testing::TestWithParam<ContainerEnding> {};

TEST_P(InContainer, EndsBy)
{
    REQUIRE_UNSHARE(pid_namespace);
    const ContainerEnding& ending = GetParam();
    Container container;
    TerminalJob job(container.script, started_for(ending.stop));
    ASSERT_NO_FATAL_FAILURE(container.start_and_stop(job, ending.stop));
    const termios shells = line_editors(job.initial_settings());
    job.change_settings(shells);
    ASSERT_EQ(kill(container.program, ending.signal), 0);
    job.send(SIGCONT);
    JobEvent end = job.wait_for_event(5s);
    // The program's look at the terminal from the background, made as the
    // signal came and before it was taken, stops the job by SIGTTIN once
    // more, as a background reader's does: continued again, as fg or bg
    // would, it ends by the signal. One that keeps waiting keeps stopping it.
    for (int tries = 0; tries < 3 && end.kind == JobEvent::Kind::stopped && end.value == SIGTTIN;
         ++tries) {
        job.send(SIGCONT);
        end = job.wait_for_event(5s);
    }
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 128 + ending.signal);
    EXPECT_TRUE(same_settings(job.settings(), shells)) << "set the shell's terminal";
}

// A fault's signal is SIGILL, which AddressSanitizer leaves alone.
INSTANTIATE_TEST_SUITE_P(, InContainer,
                         testing::Values(ContainerEnding{"BgTerm", SIGTTIN, SIGTERM},
                                         ContainerEnding{"BgHangUp", SIGTTIN, SIGHUP},
                                         ContainerEnding{"BgFault", SIGTTIN, SIGILL},
                                         ContainerEnding{"CtrlZTerm", SIGTSTP, SIGTERM},
                                         ContainerEnding{"CtrlZHangUp", SIGTSTP, SIGHUP},
                                         ContainerEnding{"CtrlZFault", SIGTSTP, SIGILL}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program as a PID namespace's second process, behind a shell that is
// its first: in the background it stops the job by SIGTTIN, as a reader of
// the terminal does, and waits after fg.
TEST(Container, Pid2StopsByTtin)
{
    REQUIRE_UNSHARE(pid_namespace);
    const TemporaryDirectory directory;
    const std::string script = (directory.path() / "second").string();
    ASSERT_NO_FATAL_FAILURE(write_script(script, shell_quoted(PHONEBOOK_UNSHARE) +
                                                     " -fp --mount-proc sh -c '\"$0\"; exit $?' " +
                                                     shell_quoted(PHONEBOOK_PROGRAM)));
    TerminalJob job(script, started_for(SIGTTIN));
    const JobEvent stop = job.wait_for_event(5s);
    ASSERT_EQ(stop.kind, JobEvent::Kind::stopped) << job.screen();
    EXPECT_EQ(stop.value, SIGTTIN);
    job.resume_in_foreground();
    ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s)) << "not waiting after fg";
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    a_key_ends_the_wait(job);
}

// Standard input the controlling terminal, but no node for it in /dev (a
// bare /dev, as in a chroot): the program opens it through /proc, and so the
// prompt's other terminal on standard error.
TEST(Wait, WithABareDev)
{
    REQUIRE_UNSHARE(bare_dev);
    const TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    const std::string script = (directory.path() / "bare").string();
    ASSERT_NO_FATAL_FAILURE(write_script(script, shell_quoted(PHONEBOOK_UNSHARE) +
                                                     " -m sh -c 'mount -t tmpfs none /dev && "
                                                     "exec \"$0\"' " +
                                                     shell_quoted(PHONEBOOK_PROGRAM)));
    for (const auto err : {JobSetup::Output::terminal, JobSetup::Output::other_terminal}) {
        JobSetup setup;
        setup.err = err;
        TerminalJob job(script, setup);
        ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s)) << "not waiting: " << job.screen();
        if (err == JobSetup::Output::terminal) {
            ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
        } else {
            for (int tries = 0; tries < 500 && job.other_screen().find(prompt) == std::string::npos;
                 ++tries)
                std::this_thread::sleep_for(Bound(10ms));
            EXPECT_NE(job.other_screen().find(prompt), std::string::npos) << job.other_screen();
        }
        waits_until_a_key_puts_back_the_settings_found(job);
    }
}

// The flags of the open file description behind descriptor `fd` of `pid`,
// as Linux's /proc shows them; -1 where it does not.
long description_flags(pid_t pid, int fd)
{
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("flags:", 0) == 0)
            return std::stol(line.substr(6), nullptr, 8);
    }
    return -1;
}

// Writes `script`, which runs the program in a root as bare as a plain
// chroot's: tmpfs over /dev and over /proc, in a mount namespace of its own.
void write_bare_root_script(const std::string& script)
{
    ASSERT_NO_FATAL_FAILURE(write_script(
        script, shell_quoted(PHONEBOOK_UNSHARE) + " -m sh -c 'mount -t tmpfs none /dev && " +
                    hide_proc + " && exec \"$0\"' " + shell_quoted(PHONEBOOK_PROGRAM)));
}

// The same, the program run under strace with `options`.
void write_traced_bare_root_script(const std::string& script, const std::string& options)
{
    // (LeakSanitizer, in a build with the sanitizers, cannot run under
    // strace. -D: the program keeps the process that hid its descriptors.)
    std::ofstream(script)
        << "#!/bin/sh\nASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
        << "exec " << shell_quoted(PHONEBOOK_UNSHARE) << " -m sh -c 'mount -t tmpfs none /dev && "
        << hide_proc << " && exec \"$@\"' sh " << shell_quoted(PHONEBOOK_STRACE) << " -D "
        << options << " " << shell_quoted(PHONEBOOK_PROGRAM) << "\n";
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
}

// As in a bare chroot: no node for the terminal in /dev, no /dev/tty, and no
// /proc. The program waits all the same, on standard input's own file
// description, whose flags it leaves as the shell has them (blocking), and
// prompts on standard error, where that is open.
TEST(Wait, WithNoDevTtyNorProc)
{
    REQUIRE_UNSHARE(bare_root);
    const TemporaryDirectory directory;
    const std::string script = (directory.path() / "bare").string();
    ASSERT_NO_FATAL_FAILURE(write_bare_root_script(script));
    TerminalJob job(script);
    ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s)) << "not waiting: " << job.screen();
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    const long flags = description_flags(job.pid(), STDIN_FILENO);
    ASSERT_GE(flags, 0);
    EXPECT_EQ(flags & O_NONBLOCK, 0) << "set O_NONBLOCK on the shell's terminal";
    waits_until_a_key_puts_back_the_settings_found(job);
    EXPECT_EQ(after_prompt(job), "\r\n");

    // With standard error closed, the wait's own descriptor stays off it:
    // no prompt, and a key ends the wait all the same.
    JobSetup closed;
    closed.err = JobSetup::Output::closed;
    TerminalJob without_errors(script, closed);
    ASSERT_TRUE(without_errors.wait_for_settings(waiting_for_key, 5s)) << without_errors.screen();
    waits_until_a_key_puts_back_the_settings_found(without_errors);
    EXPECT_EQ(without_errors.screen().find(prompt), std::string::npos) << without_errors.screen();
}

// SIGTERM ends the job's program within 2 s, the settings found put back.
void ends_at_once_by_sigterm(TerminalJob& job, const char* otherwise)
{
    job.send(SIGTERM);
    const JobEvent end = job.wait_for_event(2s);
    EXPECT_EQ(end.kind, JobEvent::Kind::killed) << otherwise;
    EXPECT_EQ(end.value, SIGTERM);
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
}

// In a bare root, with another reader in the job that takes a key the wait
// saw come: the wait reads only what is there, and so is never held in a
// read on the shared description, where no signal reaches it; SIGTERM ends
// it at once. (Which of the two takes the key is the kernel's to say: the
// case tries until the other has.)
TEST(Wait, BareRootKeyTakenByAnother)
{
    REQUIRE_UNSHARE(bare_root);
    const TemporaryDirectory directory;
    const std::string script = (directory.path() / "bare").string();
    ASSERT_NO_FATAL_FAILURE(write_bare_root_script(script));
    JobSetup setup;
    setup.other_reader = true;
    for (int tries = 0; tries < 100; ++tries) {
        TerminalJob job(script, setup);
        ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s)) << job.screen();
        job.type("x");
        if (job.wait_for_event(300ms).kind != JobEvent::Kind::none)
            continue;  // the wait took the key
        ends_at_once_by_sigterm(job, "held in a read");
        return;
    }
    GTEST_SKIP() << "NOT RUN: the wait took the key in each of 100 tries";
}

// In a bare root, with another reader in the job asleep in a read of the
// terminal (as cat at the head of a pipeline): the kernel's look at where
// the program stands, a read of nothing, would wait on the blocking
// description for that read's end, that is, for a byte, with no signal let
// through; the program takes its job's place from the process groups
// alone, waits, and SIGTERM ends it at once, after looks enough (a quarter
// of a second each) to have met the other asleep.
TEST(Wait, BareRootReaderAsleep)
{
    REQUIRE_UNSHARE(bare_root);
    const TemporaryDirectory directory;
    const std::string script = (directory.path() / "bare").string();
    ASSERT_NO_FATAL_FAILURE(write_bare_root_script(script));
    JobSetup setup;
    setup.blocked_reader = true;
    TerminalJob job(script, setup);
    ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s)) << "not waiting: " << job.screen();
    EXPECT_EQ(job.wait_for_event(Bound(600ms)).kind, JobEvent::Kind::none);
    ends_at_once_by_sigterm(job, "held in a read of nothing");
}

// In a bare root, Escape alone: once the terminal holds nothing more, the
// wait does not read on (a read of the shared description would block until
// the next key), and so the key is whole when its rest is not there in
// time, as everywhere.
TEST(Wait, BareRootEscapeAlone)
{
    REQUIRE_UNSHARE(bare_root);
    const TemporaryDirectory directory;
    const std::string script = (directory.path() / "bare").string();
    ASSERT_NO_FATAL_FAILURE(write_bare_root_script(script));
    TerminalJob job(script);
    ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s)) << "not waiting: " << job.screen();
    job.type("\x1b");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited) << "held in a read for the rest of the key";
    EXPECT_EQ(end.value, 0);
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
    EXPECT_EQ(job.unread_input(), 0);
}

// In a bare root, the count of what the terminal holds refused (by strace,
// at the program's first FIONREAD, the key typed ahead): EIO says the
// terminal is no longer the job's, and the wait ends without the key;
// another error is only "not now", and the key is read after all. (The
// prompt, written a byte at a time there, is cut short by the key.) Which of the program's ioctl
// calls is the count is counted first in a run traced alone.
TEST(Wait, BareRootCountRefused)
{
    REQUIRE_UNSHARE(bare_root);
    REQUIRE_STRACE();
    const TemporaryDirectory directory;
    const std::string script = (directory.path() / "bare").string();
    const std::string calls = (directory.path() / "calls").string();
    JobSetup setup;
    setup.typed_ahead = "x";
    ASSERT_NO_FATAL_FAILURE(
        write_traced_bare_root_script(script, "-o " + shell_quoted(calls) + " -e trace=ioctl"));
    {
        TerminalJob job(script, setup);
        ASSERT_EQ(job.wait_for_event(10s).kind, JobEvent::Kind::exited) << job.screen();
    }
    int count_call = 0;
    std::ifstream log(calls);
    std::string line;
    for (int n = 0; count_call == 0 && std::getline(log, line);) {
        if (line.rfind("ioctl(", 0) != 0)
            continue;
        ++n;
        if (line.find(", FIONREAD,") != std::string::npos)
            count_call = n;
    }
    ASSERT_GT(count_call, 0) << "no FIONREAD traced";
    for (const bool hung_up : {true, false}) {
        SCOPED_TRACE(hung_up ? "EIO" : "EINVAL");
        ASSERT_NO_FATAL_FAILURE(write_traced_bare_root_script(
            script, std::string("-o /dev/null -e trace=ioctl -e inject=ioctl:error=") +
                        (hung_up ? "EIO" : "EINVAL") + ":when=" + std::to_string(count_call)));
        TerminalJob job(script, setup);
        const JobEvent end = job.wait_for_event(10s);
        EXPECT_EQ(end.kind, JobEvent::Kind::exited);
        EXPECT_EQ(end.value, 0);
        EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
        EXPECT_EQ(job.unread_input(), hung_up ? 1 : 0);
    }
}

// Standard error another terminal, with no /proc to name it through: the
// program finds its name in /dev (ttyname), and prompts there.
TEST(Prompt, OtherTtyWithoutProc)
{
    REQUIRE_UNSHARE(no_proc);
    const TemporaryDirectory directory;
    const std::string script = (directory.path() / "no-proc").string();
    ASSERT_NO_FATAL_FAILURE(write_script(script, shell_quoted(PHONEBOOK_UNSHARE) + " -m sh -c '" +
                                                     hide_proc + " && exec \"$0\"' " +
                                                     shell_quoted(PHONEBOOK_PROGRAM)));
    JobSetup setup;
    setup.err = JobSetup::Output::other_terminal;
    TerminalJob job(script, setup);
    ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s)) << "not waiting: " << job.screen();
    for (int tries = 0; tries < 500 && job.other_screen().find(prompt) == std::string::npos;
         ++tries)
        std::this_thread::sleep_for(Bound(10ms));
    EXPECT_EQ(job.other_screen(), prompt);
    waits_until_a_key_puts_back_the_settings_found(job);
}

}  // namespace
