// Signals and faults while the program waits for a key: the terminal is put
// back, and the program ends by the signal, as an interrupted program does.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "builds.h"
#include "key_wait.h"
#include "process.h"
#include "signals.h"
#include "terminal.h"

namespace {

class Signal : public testing::TestWithParam<Ending> {};

TEST_P(Signal, Ends)
{
    const Ending& ending = GetParam();
    TerminalJob job(PHONEBOOK_PROGRAM);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    end_wait(job, ending);
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::killed);
    EXPECT_EQ(end.value, ending.signal);
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
}

const Ending endings[] = {
    Ending{"CtrlC", "\x03", SIGINT},
    Ending{"CtrlBackslash", "\x1c", SIGQUIT},
    Ending{"Terminate", "", SIGTERM},
    Ending{"HangUp", "", SIGHUP},
    Ending{"BrokenPipe", "", SIGPIPE},
    // Every other signal whose default action ends a program.
    Ending{"User1", "", SIGUSR1},
    Ending{"User2", "", SIGUSR2},
    Ending{"Alarm", "", SIGALRM},
    Ending{"VirtualAlarm", "", SIGVTALRM},
    Ending{"Profiling", "", SIGPROF},
    Ending{"CpuLimit", "", SIGXCPU},
    Ending{"FileSizeLimit", "", SIGXFSZ},
    Ending{"Abort", "", SIGABRT},
    Ending{"BadSystemCall", "", SIGSYS},
#ifdef __linux__
    Ending{"Io", "", SIGIO},
    Ending{"Power", "", SIGPWR},
    Ending{"StackFault", "", SIGSTKFLT},
#endif
    Ending{"FirstRealTime", "", SIGRTMIN},
    Ending{"LastRealTime", "", SIGRTMAX},
    // The signals that a fault raises, here sent by another process.
    Ending{"SegmentationFault", "", SIGSEGV},
    Ending{"BusError", "", SIGBUS},
    Ending{"FloatingPoint", "", SIGFPE},
    Ending{"IllegalInstruction", "", SIGILL},
    Ending{"Trap", "", SIGTRAP},
};

INSTANTIATE_TEST_SUITE_P(, Signal, testing::ValuesIn(endings),
                         [](const auto& info) { return std::string(info.param.name); });

// The first process of a PID namespace, as a container's program is: the
// kernel drops every signal whose action is the default that is sent to it,
// so the program cannot end by its own signal there. Sent from outside, each
// signal that ends it still does, by the status a shell gives a program
// ended by that signal, 128 and its number, the terminal put back first.
class Pid1Signal : public testing::TestWithParam<Ending> {};

TEST_P(Pid1Signal, Exits)
{
    const Ending& ending = GetParam();
    const std::string unshare = PHONEBOOK_UNSHARE;
    if (unshare.empty())
        GTEST_SKIP() << "NOT RUN: unshare was not found when this was built (Debian: util-linux)";
    const std::string in_namespace = shell_quoted(unshare) + " -fp --mount-proc";
    const Outcome made = run({unshare, "-fp", "--mount-proc", "true"}, {}, 10s);
    if (made.exit_code != 0)
        GTEST_SKIP() << "NOT RUN: unshare -fp failed: " << made.err;
    const TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    const std::string first = (directory.path() / "first").string();
    std::ofstream(first) << "#!/bin/sh\nexec " << in_namespace << " "
                         << shell_quoted(PHONEBOOK_PROGRAM) << "\n";
    ASSERT_EQ(chmod(first.c_str(), 0700), 0);

    TerminalJob job(first);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    const pid_t program = child_of(job.pid());  // unshare's child, the namespace's first
    ASSERT_GT(program, 0) << "the program is not unshare's child";
    ASSERT_EQ(kill(program, ending.signal), 0);
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 128 + ending.signal);
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
}

// The signals that another process sends.
std::vector<Ending> sent()
{
    std::vector<Ending> sent;
    for (const Ending& ending : endings) {
        if (ending.keys.empty())
            sent.push_back(ending);
    }
    return sent;
}

INSTANTIATE_TEST_SUITE_P(, Pid1Signal, testing::ValuesIn(sent()),
                         [](const auto& info) { return std::string(info.param.name); });

// A fault of the program's own, not a signal sent: the handler calls the
// put-back it was given first, then the program ends by the fault's signal.
void say_put_back()
{
    const char said[] = "put back\n";
    if (write(STDERR_FILENO, said, sizeof said - 1) < 0)
        _exit(2);
}

// A page that faults when touched: read-only for a write (SIGSEGV), or past
// the end of the file it maps (SIGBUS).
volatile char* faulting_page(int sig)
{
    const long size = sysconf(_SC_PAGESIZE);
    if (sig == SIGSEGV)
        return static_cast<char*>(
            mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    FILE* empty = std::tmpfile();
    return static_cast<char*>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fileno(empty), 0));
}

TEST(Fault, PutsBackThenEndsByItsSignal)
{
    for (int sig : {SIGSEGV, SIGBUS}) {
        SCOPED_TRACE(strsignal(sig));
        EXPECT_EXIT(
            {
                volatile char* page = faulting_page(sig);
                const Signals signals(say_put_back);
                page[0] = 1;
            },
            testing::KilledBySignal(sig), "put back");
    }
}

// A fault's signal at any of the program's calls that set or read the
// terminal, ioctl each, as it sets the wait's mode or puts the terminal back
// (raised there by strace, one call further each run): the terminal is left
// as found. The key is typed ahead, so that the wait takes it at once.
TEST(Fault, AtAnyTtyCallLeavesTtyAsFound)
{
    REQUIRE_STRACE();
    const TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    const std::string faulting = (directory.path() / "faulting").string();

    int faulted = 0;
    for (int call = 1; call <= 200; ++call) {
        SCOPED_TRACE("SIGSEGV at the program's ioctl call " + std::to_string(call));
        ASSERT_TRUE(write_traced(faulting,
                                 "-o /dev/null -e trace=ioctl -e "
                                 "inject=ioctl:signal=SIGSEGV:when=" +
                                     std::to_string(call)));
        JobSetup setup;
        setup.typed_ahead = "x";
        TerminalJob job(faulting, setup);
        const JobEvent end = job.wait_for_event(5s);
        ASSERT_NE(end.kind, JobEvent::Kind::none) << "did not end";
        EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
        if (end.kind == JobEvent::Kind::killed && end.value == SIGSEGV)
            ++faulted;
        else if (end.kind == JobEvent::Kind::exited && end.value == 0)
            break;  // past the program's last call
    }
    EXPECT_GT(faulted, 0) << "no call faulted";
}

// Keys that keep coming (a held key, an escape sequence that goes on) do not
// hold the program: a signal that comes meanwhile ends it.
TEST(Wait, EndsThoughKeysKeepComing)
{
    TerminalJob job(PHONEBOOK_PROGRAM);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    job.type("\x1b[");
    job.send(SIGTERM);
    JobEvent end;
    for (int typed = 0; typed < 50 && end.kind == JobEvent::Kind::none; ++typed) {
        job.type("1");
        end = job.wait_for_event(20ms);
    }
    EXPECT_EQ(end.kind, JobEvent::Kind::killed) << "held while the keys kept coming";
    EXPECT_EQ(end.value, SIGTERM);
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
}

}  // namespace
