// The wait for a key at the end of the run, on POSIX: no wait without a
// terminal, nor at a terminal not the job's own; at the job's terminal a
// wait that sleeps until a key or a hang-up ends it, whatever the
// descriptors, and the terminal left as found, or as another program of
// the job set it.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "builds.h"
#include "key_wait.h"
#include "terminal.h"

namespace {

// Standard input that is not a terminal: the program neither waits nor reads,
// so what is waiting there is left for whoever reads it next.
TEST(WithoutTerminal, NeitherWaitsNorReads)
{
    const std::string typed_ahead = "typed ahead\n";

    int pipe_fds[2];  // the test keeps the writing end open: a read would block
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(write(pipe_fds[1], typed_ahead.data(), typed_ahead.size()),
              static_cast<ssize_t>(typed_ahead.size()));

    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs(typed_ahead.c_str(), file);
    std::fflush(file);
    const int file_fd = fileno(file);
    lseek(file_fd, 0, SEEK_SET);

    const struct {
        const char* name;
        Stream in;
    } inputs[] = {
        {"null device", Stream::null()},
        {"closed", Stream::closed()},
        {"pipe with unread input", Stream::of(pipe_fds[0])},
        {"file", Stream::of(file_fd)},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        Options options;
        options.in = input.in;
        const Outcome outcome = this_build().run(options);
        ASSERT_FALSE(outcome.timed_out);
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(outcome.out, expected_listing());
        EXPECT_EQ(outcome.err, "");
    }

    std::string left(64, '\0');
    const ssize_t got = read(pipe_fds[0], left.data(), left.size());
    EXPECT_EQ(left.substr(0, got > 0 ? static_cast<size_t>(got) : 0), typed_ahead);
    EXPECT_EQ(lseek(file_fd, 0, SEEK_CUR), 0) << "the file was read from";
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::fclose(file);
}

TEST(Wait, ForOneKeyAfterThePrompt)
{
    TerminalJob job(PHONEBOOK_PROGRAM);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    EXPECT_EQ(job.screen(), listing_as_read("\r\n") + prompt);
    EXPECT_TRUE(waiting_for_key(job.settings()));
    EXPECT_EQ(job.wait_for_event(300ms).kind, JobEvent::Kind::none) << "did not wait";

    a_key_ends_the_wait(job);
}

// The wait sleeps until something comes, whatever became of the prompt:
// shown, given up on a device that takes nothing, or held back by Ctrl-S.
TEST(Wait, WithoutSpinning)
{
    JobSetup full_device;
    full_device.err = JobSetup::Output::full;
    JobSetup output_stopped;
    output_stopped.out = JobSetup::Output::pipe;
    output_stopped.typed_ahead = "\x13";
    const struct {
        const char* name;
        JobSetup setup;
    } cases[] = {
        {"prompt shown", {}},
        {"prompt to a full device", full_device},
        {"output stopped before the prompt", output_stopped},
    };
    if (!std::ifstream("/proc/self/stat"))
        GTEST_SKIP() << "NOT RUN: no /proc to read the processor time from";
    for (const auto& waiting : cases) {
        SCOPED_TRACE(waiting.name);
        TerminalJob job(PHONEBOOK_PROGRAM, waiting.setup);
        ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s)) << job.screen();
        const long before = cpu_ticks(job.pid());
        const long woken_before = wake_ups(job.pid());
        EXPECT_EQ(job.wait_for_event(500ms).kind, JobEvent::Kind::none) << "did not wait";
        const long used = cpu_ticks(job.pid()) - before;
        EXPECT_LT(used * 1000 / sysconf(_SC_CLK_TCK), 100) << "ms of processor time in 500 ms";
        EXPECT_LT(wake_ups(job.pid()) - woken_before, 20) << "wake-ups in 500 ms";
        job.type("x");
        EXPECT_EQ(job.wait_for_event(5s).kind, JobEvent::Kind::exited);
    }
}

// A terminal that hangs up mid-wait ends the wait, and the run goes on to its
// end. (The session leader here outlives the hang-up; a shell that passes
// SIGHUP on instead ends the program as HangUp above does.)
TEST(Wait, EndsOnHangUp)
{
    TerminalJob job(PHONEBOOK_PROGRAM);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    job.hang_up();
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);
}

// A terminal that is not the program's controlling terminal connects it to
// no one's keyboard: no Ctrl-C, no job control. It neither waits nor reads,
// nor changes the terminal, and a line typed ahead is left for its reader.
TEST(Wait, LeavesANonControllingTty)
{
    const Pty pty = open_pty();
    termios found{};
    ASSERT_EQ(tcgetattr(pty.slave, &found), 0);
    const std::string typed_ahead = "typed ahead\n";
    ASSERT_EQ(write(pty.master, typed_ahead.data(), typed_ahead.size()),
              static_cast<ssize_t>(typed_ahead.size()));

    Options options;
    options.in = Stream::of(pty.slave);
    const Outcome outcome = this_build().run(options);
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, expected_listing());
    EXPECT_EQ(outcome.err, "") << "prompted";

    EXPECT_EQ(unread_at(pty.slave), static_cast<int>(typed_ahead.size()));
    termios now{};
    ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
    EXPECT_TRUE(same_settings(now, found));
    close(pty.slave);
    close(pty.master);
}

// Standard input a terminal that is not the controlling one, in a job whose
// controlling terminal is there: nobody at that keyboard answers through
// the program. It neither waits nor reads, nor prompts.
TEST(Wait, LeavesInputFromAnotherTty)
{
    JobSetup setup;
    setup.input_from_other_terminal = true;
    TerminalJob job(PHONEBOOK_PROGRAM, setup);
    const std::string typed_ahead = "typed ahead\n";
    job.type_at_other(typed_ahead);
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);
    EXPECT_EQ(job.screen(), listing_as_read("\r\n"));
    EXPECT_EQ(job.other_unread(), static_cast<int>(typed_ahead.size()));
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
}

// Every change of the terminal's settings is made at once (TCSANOW): not
// once the output has drained (TCSADRAIN), which on a terminal stopped with
// Ctrl-S never comes, holding the program where every signal is blocked;
// nor dropping what was typed (TCSAFLUSH). A pseudo-terminal drains at once,
// so the calls themselves are read, as strace shows them: TCSETS, not
// TCSETSW or TCSETSF.
TEST(Wait, SetsTheTerminalAtOnce)
{
    REQUIRE_STRACE();
    const TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    const std::string calls = (directory.path() / "calls").string();
    const std::string traced = (directory.path() / "traced").string();
    ASSERT_TRUE(write_traced(traced, "-o " + shell_quoted(calls) + " -e trace=ioctl"));
    JobSetup setup;
    setup.typed_ahead = "x";  // the wait sets its mode, takes the key, and puts the terminal back
    TerminalJob job(traced, setup);
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);

    std::ifstream log(calls);
    int at_once = 0;
    for (std::string line; std::getline(log, line);) {
        // ioctl(0, SNDCTL_TMR_START or TCSETS, {...}) = 0: the request is
        // the second argument, under each of its names.
        const size_t from = line.find(", ");
        const std::string request =
            from == std::string::npos ? ""
                                      : line.substr(from + 2, line.find(", ", from + 2) - from - 2);
        std::istringstream names(request);
        for (std::string name; names >> name;) {
            if (name == "TCSETS" || name == "TCSETS2")
                ++at_once;
            EXPECT_TRUE(name.rfind("TCSETSW", 0) != 0 && name.rfind("TCSETSF", 0) != 0) << line;
        }
    }
    EXPECT_GE(at_once, 2) << "the wait's mode set and the terminal put back, each once at least";
}

// Another program of the job (a pager after a pipe, which reads the terminal
// too) sets the terminal's settings while the program waits: however the
// wait ends, they are that program's now, and stay as it set them, from the
// change to the end; nor does the prompt show again.
void as_less_sets_them(termios& t)
{
    t.c_lflag &= ~(ECHOE | ECHOK | ECHONL);
}

struct Ended : Ending {
    JobEvent end;    // what becomes of the job then
    int before = 0;  // a signal sent after the change and before the ending (0: none)
    void (*change)(termios&) = as_less_sets_them;  // what the other program changes
};

void PrintTo(const Ended& ended, std::ostream* os)
{
    *os << ended.name;
}

class OthersMode : public testing::TestWithParam<Ended> {};

TEST_P(OthersMode, Stays)
{
    const Ended& ended = GetParam();
    TerminalJob job(PHONEBOOK_PROGRAM);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s));
    termios others = job.settings();
    ended.change(others);
    ASSERT_FALSE(same_settings(others, job.settings()));
    job.change_settings(others);
    ASSERT_TRUE(same_settings(job.settings(), others)) << "the terminal did not take the change";
    if (ended.before != 0) {
        job.send(ended.before);
        // Whatever the wait does with it, it does at once.
        EXPECT_FALSE(job.wait_for_settings(
            [&](const termios& now) { return !same_settings(now, others); }, 500ms))
            << "the other's settings overwritten after a signal";
    }
    end_wait(job, ended);
    JobEvent end;
    bool kept = true;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (end.kind == JobEvent::Kind::none && std::chrono::steady_clock::now() < deadline) {
        kept = kept && same_settings(job.settings(), others);
        end = job.wait_for_event(5ms);
    }
    EXPECT_TRUE(kept) << "the other's settings overwritten while the wait ended";
    EXPECT_EQ(end.kind, ended.end.kind);
    EXPECT_EQ(end.value, ended.end.value);
    EXPECT_TRUE(same_settings(job.settings(), others)) << "put back over the other's settings";
    EXPECT_EQ(count_prompts(job), 1) << job.screen();
}

// The other program's changes: the line speed only (as stty 9600 makes
// it), the bytes a read waits for only (a read that returns at once), a
// read that waits a tenth of a second, with echo, and line mode without
// echo (a program that reads a password). (Line mode or echo is how a shell
// leaves the terminal: after a SIGCONT the wait takes it for the end of a
// stop by SIGSTOP, as the manual says.)
void line_speed(termios& t)
{
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
}

void read_returns_at_once(termios& t)
{
    t.c_cc[VMIN] = 0;
}

void read_waits_a_tenth(termios& t)
{
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 1;
}

// stty -opost
void output_as_it_is(termios& t)
{
    t.c_oflag &= ~OPOST;
}

void echo(termios& t)
{
    t.c_lflag |= ECHO;
}

void password_line(termios& t)
{
    t.c_lflag |= ICANON;
}

const JobEvent a_key_ended_it = {JobEvent::Kind::exited, 0};

INSTANTIATE_TEST_SUITE_P(
    , OthersMode,
    testing::Values(Ended{{"ThenAKey", "x", 0}, a_key_ended_it},
                    Ended{{"ThenCtrlZ", "\x1a", 0}, {JobEvent::Kind::stopped, SIGTSTP}},
                    Ended{{"ThenAnEndingSignal", "", SIGTERM}, {JobEvent::Kind::killed, SIGTERM}},
                    Ended{{"ThenAFaultsSignal", "", SIGSEGV}, {JobEvent::Kind::killed, SIGSEGV}},
                    // A SIGCONT that follows no stop (kill -CONT) is no reason to
                    // take the terminal back from the other program.
                    Ended{{"ThenSigcontThenAKey", "x", 0}, a_key_ended_it, SIGCONT},
                    // Settings that differ from the wait's in one field only.
                    Ended{{"OnlyTheLineSpeed", "x", 0}, a_key_ended_it, 0, line_speed},
                    Ended{{"OnlyVmin", "x", 0}, a_key_ended_it, 0, read_returns_at_once},
                    Ended{{"OnlyOutputFlags", "x", 0}, a_key_ended_it, 0, output_as_it_is},
                    // The wait wakes for the rest of a key after Escape, and takes
                    // nothing back.
                    Ended{
                        {"VminVtimeThenEscape", "\x1b", 0}, a_key_ended_it, 0, read_waits_a_tenth},
                    // Echo, or line mode, are kept where no SIGCONT comes: after one,
                    // they are the shell's, as after a stop by SIGSTOP (CAVEATS).
                    Ended{{"EchoThenAKey", "x", 0}, a_key_ended_it, 0, echo},
                    // Nor across the wait's looks at its place, half a second (the
                    // window resized meanwhile: SIGWINCH, left as it was found).
                    Ended{{"EchoKeptAWhile", "x", 0}, a_key_ended_it, SIGWINCH, echo},
                    // In line mode the key comes with its line; the line end is left
                    // for the shell.
                    Ended{{"PasswordLineMode", "x\r", 0}, a_key_ended_it, 0, password_line}),
    [](const auto& info) { return std::string(info.param.name); });

// A parent that leaks descriptors leaves the program's own at 1,024 and
// above, past what an fd_set holds: the wait takes its terminal all the same
// (where the system has no ppoll, it does not wait at all).
TEST(Wait, WithItsTerminalPastFd1023)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1100)
        GTEST_SKIP() << "NOT RUN: the limit of open files here is " << limit.rlim_max;
    JobSetup setup;
    setup.descriptors_to_1023 = true;
    TerminalJob job(PHONEBOOK_PROGRAM, setup);
    if (!PHONEBOOK_WAITS_ON_ANY_DESCRIPTOR) {
        // No wait, no prompt, and the terminal left as found: the wait's
        // mode, set before the wait finds it cannot wait, is put back.
        const JobEvent end = job.wait_for_event(5s);
        EXPECT_EQ(end.kind, JobEvent::Kind::exited);
        EXPECT_EQ(end.value, 0);
        EXPECT_EQ(job.screen(), listing_as_read("\r\n"));
        EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
        return;
    }
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    const JobEvent early = job.wait_for_event(300ms);
    ASSERT_EQ(early.kind, JobEvent::Kind::none)
        << "did not wait: ended with status or signal " << early.value;
    if (std::ifstream("/proc/self/stat")) {
        char target[64] = {};
        const std::string fd = "/proc/" + std::to_string(job.pid()) + "/fd/1024";
        ASSERT_GT(readlink(fd.c_str(), target, sizeof target - 1), 0)
            << "nothing open at 1,024: the case did not run";
        EXPECT_EQ(std::string(target), "/dev/tty");
    }
    a_key_ends_the_wait(job);
}

// Another reader of the terminal in the same job (a pipeline both of whose
// ends read it) may take a key from under the program, even after the
// program has seen it come: the program waits on, and a signal still ends it
// at once. Each read of the program's is held back (by strace, a fifth of a
// second), so that the other reader, woken by the same key, takes it first;
// where the program had it all the same (a loaded machine), the case sets
// itself up again, within its time bound.
TEST(Wait, KillableIfAnotherTakesKey)
{
    REQUIRE_STRACE();
    const TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    const std::string held_back = (directory.path() / "held_back").string();
    ASSERT_TRUE(
        write_traced(held_back, "-o /dev/null -e trace=read -e inject=read:delay_enter=200000"));
    JobSetup setup;
    setup.other_reader = true;
    const auto deadline = std::chrono::steady_clock::now() + Bound(60s);
    int attempts = 0;
    bool taken_by_the_other = false;
    while (!taken_by_the_other && std::chrono::steady_clock::now() < deadline) {
        ++attempts;
        TerminalJob job(held_back, setup);
        ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 10s)) << job.screen();
        job.type("x");
        if (job.wait_for_event(1s).kind == JobEvent::Kind::exited)
            continue;  // the program had the key: no case
        // strace's child, as the other reader is; strace, which waits for
        // both, ends by the program's signal once the other is gone too.
        const pid_t program = child_named(job.pid(), "phonebook");
        ASSERT_GT(program, 0);
        kill(program, SIGTERM);
        for (int tries = 0; tries < 500 && kill(program, 0) == 0; ++tries)
            usleep(10000);
        const pid_t other = child_named(job.pid(), "phonebook_tests");
        if (other > 0)
            kill(other, SIGKILL);
        const JobEvent end = job.wait_for_event(5s);
        if (end.kind == JobEvent::Kind::exited && end.value == 0)
            continue;  // the program had the key, late: no case
        taken_by_the_other = true;
        ASSERT_EQ(end.kind, JobEvent::Kind::killed) << "not ended by SIGTERM";
        EXPECT_EQ(end.value, SIGTERM);
        EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
    }
    EXPECT_TRUE(taken_by_the_other)
        << "NOT RUN: in " << attempts << " attempts the other reader never took the key";
}

// A read of the key that the terminal refuses (by strace, the program's
// first read of it), the key typed ahead: EAGAIN and EINTR say only "not
// now", and the key is read after all; EIO says the terminal is no longer
// the job's, and the wait ends without the key or the prompt's line end;
// any other error, or a read of nothing (a terminal with nothing more to
// give, as after a hang-up), ends the wait as the key would, the key left
// unread.
// Which of the program's reads is the key's is counted first in a run
// traced alone.
TEST(Wait, ThroughARefusedKeyRead)
{
    REQUIRE_STRACE();
    const TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    const std::string traced = (directory.path() / "traced").string();
    const std::string reads = (directory.path() / "reads").string();
    JobSetup setup;
    setup.typed_ahead = "x";
    ASSERT_TRUE(write_traced(traced, "-o " + shell_quoted(reads) + " -e trace=read"));
    {
        TerminalJob job(traced, setup);
        ASSERT_EQ(job.wait_for_event(10s).kind, JobEvent::Kind::exited) << job.screen();
    }
    int keys_read = 0;
    std::ifstream log(reads);
    std::string line;
    // One line a read; a signal's line ("--- SIG...") is none.
    for (int n = 0; keys_read == 0 && std::getline(log, line);) {
        if (line.rfind("read(", 0) != 0)
            continue;
        ++n;
        if (line.find(", \"x\", 1)") != std::string::npos)
            keys_read = n;
    }
    ASSERT_GT(keys_read, 0) << "no read of the key traced";

    const struct {
        const char* refused;  // by strace: the read's error, or its return
        bool key_taken;
        std::string line_end;
    } refusals[] = {
        {"error=EAGAIN", true, "\r\n"},  {"error=EINTR", true, "\r\n"}, {"error=EIO", false, ""},
        {"error=EINVAL", false, "\r\n"}, {"retval=0", false, "\r\n"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.refused);
        ASSERT_TRUE(write_traced(traced, std::string("-o /dev/null -e trace=read -e inject=read:") +
                                             refusal.refused +
                                             ":when=" + std::to_string(keys_read)));
        TerminalJob job(traced, setup);
        const JobEvent end = job.wait_for_event(10s);
        EXPECT_EQ(end.kind, JobEvent::Kind::exited);
        EXPECT_EQ(end.value, 0);
        EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
        EXPECT_EQ(job.unread_input(), refusal.key_taken ? 0 : 1);
        EXPECT_EQ(after_prompt(job), refusal.line_end);
    }
}

}  // namespace

// The key is in, its line end held back by Ctrl-S, and a line typed after
// it waits for the shell: the program sleeps until the output runs again,
// rather than look at that input without end, and then ends, the line left.
TEST(Wait, NoSpinWhileLineEndHeld)
{
    if (!std::ifstream("/proc/self/stat"))
        GTEST_SKIP() << "NOT RUN: no /proc to read the processor time from";
    TerminalJob job(PHONEBOOK_PROGRAM);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    job.type("\x13");
    job.type("x");
    ASSERT_TRUE(job.wait_for_settings(
        [&job](const termios& t) { return same_settings(t, job.initial_settings()); }, 5s));
    job.type("ls\r");
    const long before = cpu_ticks(job.pid());
    EXPECT_EQ(job.wait_for_event(500ms).kind, JobEvent::Kind::none) << "did not wait for room";
    const long used = cpu_ticks(job.pid()) - before;
    EXPECT_LT(used * 1000 / sysconf(_SC_CLK_TCK), 100) << "ms of processor time in 500 ms";
    job.type("\x11");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(job.unread_input(), 3);
}
