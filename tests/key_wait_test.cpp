// The wait for a key at the end of the run, on POSIX: no wait without a
// terminal; in a terminal, one whole key, and the terminal left as found.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builds.h"
#include "signals.h"
#include "terminal.h"

namespace {

const std::string& prompt = english_prompt;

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

bool waiting_for_key(const termios& t)
{
    return (t.c_lflag & (ICANON | ECHO)) == 0;
}

// The text on the terminal after the last prompt: with no echo, just the
// prompt's own line end.
std::string after_prompt(const TerminalJob& job)
{
    const size_t at = job.screen().rfind(prompt);
    return at == std::string::npos ? "<no prompt>" : job.screen().substr(at + prompt.size());
}

// A key typed ends the wait: the program exits with status 0, its prompt's
// line ended, and the terminal put back as it was found.
void a_key_ends_the_wait(TerminalJob& job)
{
    job.type("x");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);
    EXPECT_EQ(after_prompt(job), "\r\n");
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
}

TEST(InTerminal, ShowsListingAndPromptThenWaitsForOneKey)
{
    TerminalJob job(PHONEBOOK_PROGRAM);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    EXPECT_EQ(job.screen(), listing_as_read("\r\n") + prompt);
    EXPECT_TRUE(waiting_for_key(job.settings()));
    EXPECT_EQ(job.wait_for_event(300ms).kind, JobEvent::Kind::none) << "did not wait";

    a_key_ends_the_wait(job);
}

// The processor time `pid` has used so far, in clock ticks (Linux's /proc);
// -1 where there is no such process.
long cpu_ticks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name_end = line.rfind(')');
    if (name_end == std::string::npos)
        return -1;
    std::istringstream fields(line.substr(name_end + 2));
    std::string field;
    long ticks = 0;
    for (int n = 3; fields >> field && n <= 15; ++n) {
        if (n >= 14)
            ticks += std::stol(field);  // user and system time
    }
    return ticks;
}

// Keys that send several bytes are taken whole: nothing of them is echoed or
// left for the shell to read after the program, and the wait ends within
// the half second that the rest of a key has (Escape alone included),
// asleep until then.
struct Key {
    const char* name;
    std::vector<std::string> pieces;  // typed `gap` apart, as a slow line sends them
    Bound gap = 15ms;
    const char* locale = "C";  // whose multibyte rules (LC_CTYPE) make the character
};

void PrintTo(const Key& key, std::ostream* os)
{
    *os << key.name;
}

class TakesWholeKey : public testing::TestWithParam<Key> {};

TEST_P(TakesWholeKey, LeavingNothingUnread)
{
    const Key& key = GetParam();
    REQUIRE_LOCALE(key.locale);
    JobSetup setup;
    setup.env = {std::string("LC_CTYPE=") + key.locale};  // the messages stay English
    TerminalJob job(PHONEBOOK_PROGRAM, setup);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    const bool proc = static_cast<bool>(std::ifstream("/proc/self/stat"));
    long ticks = proc ? cpu_ticks(job.pid()) : 0;
    const long ticks_before = ticks;
    for (size_t n = 0; n < key.pieces.size(); ++n) {
        if (n > 0) {
            ASSERT_EQ(job.wait_for_event(key.gap).kind, JobEvent::Kind::none)
                << "ended before piece " << n << " of the key";
        }
        job.type(key.pieces[n]);
    }
    // Until the wait puts the terminal back: how long it takes, and the
    // processor time used meanwhile, sampled while it waits (the exit left
    // out, where a sanitizer's check for leaks takes tens of milliseconds).
    const auto typed = std::chrono::steady_clock::now();
    EXPECT_TRUE(job.wait_for_settings(
        [&](const termios& t) {
            if (same_settings(t, job.initial_settings()))
                return true;
            if (proc)
                ticks = std::max(ticks, cpu_ticks(job.pid()));
            return false;
        },
        2s))
        << "the terminal is not put back";
    const auto took = std::chrono::steady_clock::now() - typed;
    // Half a second for the rest of a key, and room for a loaded machine
    // (under the sanitizers Escape alone takes up to 0.7 s): a deadline
    // counted twice, a second, is too long.
    EXPECT_LE(std::chrono::duration_cast<Bound>(took).count(), 900)
        << "ms from the last byte typed to the end of the wait";
    EXPECT_LT((ticks - ticks_before) * 1000 / sysconf(_SC_CLK_TCK), 50)
        << "ms of processor time from the key to the end of the wait";
    const JobEvent end = job.wait_for_event(2s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);
    EXPECT_EQ(job.unread_input(), 0);
    EXPECT_EQ(after_prompt(job), "\r\n");
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
}

INSTANTIATE_TEST_SUITE_P(
    InTerminal, TakesWholeKey,
    testing::Values(
        Key{"Enter", {"\r"}}, Key{"Escape", {"\x1b"}}, Key{"ArrowUp", {"\x1b[A"}},
        Key{"ArrowUpInPieces", {"\x1b", "[A"}},
        // As over a slow ssh or serial link.
        Key{"ArrowUpSplitBy200ms", {"\x1b", "[A"}, 200ms}, Key{"F5", {"\x1b[15~"}},
        Key{"F1", {"\x1bOP"}}, Key{"AltX", {"\x1bx"}}, Key{"AltArrowUp", {"\x1b\x1b[A"}},
        // The Linux console's F1; Shift-F1 as SS3 with parameters; a mouse
        // click where mouse reporting was left on (X10: three bytes after M).
        Key{"LinuxConsoleF1", {"\x1b[[A"}}, Key{"Ss3ShiftF1", {"\x1bO2P"}},
        Key{"Ss3ShiftF1WithTwoParameters", {"\x1bO1;2P"}}, Key{"X10MouseReport", {"\x1b[M !!"}},
        Key{"Utf8CharacterInPieces", {"\xE6\xBD", "\xAE"}, 15ms, "C.UTF-8"},
        // A terminal whose locale cannot hold Chinese speaks UTF-8,
        // its keys too.
        Key{"Utf8CharacterInTheCLocale", {"\xE6\xBD", "\xAE"}, 15ms, "C"},
        Key{"Utf8CharacterInALatin1Locale", {"\xC3", "\xA9"}, 15ms, "en_US.ISO-8859-1"},
        Key{"GbkCharacterInPieces", {"\xB3", "\xB1"}, 15ms, "zh_CN.GBK"},
        Key{"Gb18030FourByteCharacterInPieces", {"\x81\x30", "\x81\x30"}, 15ms, "zh_CN.GB18030"}),
    [](const auto& info) { return std::string(info.param.name); });

// The prompt speaks the reader's language, in the terminal's character set,
// as a localised Windows' "pause" does; the C locale and any locale without a
// translation get English.
struct Language {
    const char* name;
    std::vector<std::string> env;  // the locale, "LC_...=name"
    std::string prompt;
};

void PrintTo(const Language& language, std::ostream* os)
{
    *os << language.name;
}

const std::string& simplified = simplified_prompt;
const std::string& traditional = traditional_prompt;

// Runs `program` in the locale `env` sets and expects `wanted` as its prompt.
void expect_prompt(const std::string& program, const std::vector<std::string>& env,
                   const std::string& wanted)
{
    JobSetup setup;
    setup.env = env;
    TerminalJob job(program, setup);
    ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s)) << job.screen();
    job.wait_for_screen(wanted, 1s);
    const std::string& screen = job.screen();
    EXPECT_TRUE(screen.size() >= wanted.size() &&
                screen.compare(screen.size() - wanted.size(), wanted.size(), wanted) == 0)
        << "the screen ends: " << screen.substr(screen.size() > 60 ? screen.size() - 60 : 0);
    job.type("x");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);
}

class PromptIn : public testing::TestWithParam<Language> {};

TEST_P(PromptIn, TheReadersLanguage)
{
    for (const std::string& setting : GetParam().env) {
        if (setting.rfind("LC_", 0) == 0)
            REQUIRE_LOCALE(setting.substr(setting.find('=') + 1));
    }
    REQUIRE_TRANSLATIONS(GetParam().prompt);
    expect_prompt(PHONEBOOK_PROGRAM, GetParam().env, GetParam().prompt);
}

INSTANTIATE_TEST_SUITE_P(
    InTerminal, PromptIn,
    testing::Values(Language{"ZhCnUtf8", {"LC_ALL=zh_CN.UTF-8"}, simplified},
                    Language{"ZhCnGbk", {"LC_ALL=zh_CN.GBK"}, to_gbk(simplified)},
                    Language{"ZhTwUtf8", {"LC_ALL=zh_TW.UTF-8"}, traditional},
                    Language{"CUtf8", {"LC_ALL=C.UTF-8"}, prompt},
                    Language{"ZhSgUtf8", {"LC_ALL=zh_SG.UTF-8"}, simplified},
                    Language{"ZhHkUtf8", {"LC_ALL=zh_HK.UTF-8"}, traditional},
                    Language{"MacauByLanguage", {"LC_ALL=C.UTF-8", "LANGUAGE=zh_MO"}, traditional},
                    // gettext honours LANGUAGE in every locale but C.
                    Language{"LanguageInCUtf8", {"LC_ALL=C.UTF-8", "LANGUAGE=zh_CN"}, simplified},
                    Language{"LanguageIgnoredInC", {"LANGUAGE=zh_CN"}, prompt},
                    // A character set that cannot hold the words: UTF-8, as the listing.
                    Language{"ChineseAtAnAsciiTerminal",
                             {"LC_CTYPE=C", "LC_MESSAGES=zh_CN.UTF-8"},
                             simplified}),
    [](const auto& info) { return std::string(info.param.name); });

// A copy installed in a prefix of its own finds its translations there.
TEST(Installed, PromptFindsItsTranslationsInItsPrefix)
{
    REQUIRE_LOCALE("zh_CN.UTF-8");
    REQUIRE_TRANSLATIONS(simplified);
    const TemporaryDirectory prefix;
    ASSERT_FALSE(prefix.path().empty());
    const Outcome installed = install_into(prefix.path());
    EXPECT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    if (installed.exit_code == 0)
        expect_prompt((prefix.path() / "bin/phonebook").string(), {"LC_ALL=zh_CN.UTF-8"},
                      simplified);
}

// A signal that ends the program while it waits: the terminal is put back,
// and the program ends by that same signal, as an interrupted program does.
struct Ending {
    const char* name;
    std::string keys;  // typed at the terminal, or empty to send the signal
    int signal;
};

void PrintTo(const Ending& ending, std::ostream* os)
{
    *os << ending.name;
}

// Types the keys of `ending` at the terminal, or sends its signal where it
// has none.
void end_wait(TerminalJob& job, const Ending& ending)
{
    if (ending.keys.empty())
        job.send(ending.signal);
    else
        job.type(ending.keys);
}

class EndedWhileWaiting : public testing::TestWithParam<Ending> {};

TEST_P(EndedWhileWaiting, RestoresTerminalAndEndsBySignal)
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
    Ending{"FloatingPointException", "", SIGFPE},
    Ending{"IllegalInstruction", "", SIGILL},
    Ending{"Trap", "", SIGTRAP},
};

INSTANTIATE_TEST_SUITE_P(InTerminal, EndedWhileWaiting, testing::ValuesIn(endings),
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
TEST(Fault, AtAnyCallOnTheTerminalLeavesItAsFound)
{
    const std::string strace = PHONEBOOK_STRACE;
    if (strace.empty())
        GTEST_SKIP() << "NOT RUN: strace was not found when this was built (Debian: strace)";
    if (std::system((strace + " -o /dev/null true </dev/null >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "NOT RUN: strace cannot trace a program here";
    const TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    const std::string faulting = (directory.path() / "faulting").string();

    int faulted = 0;
    for (int call = 1; call <= 200; ++call) {
        SCOPED_TRACE("SIGSEGV at the program's ioctl call " + std::to_string(call));
        // (LeakSanitizer, in a build with the sanitizers, cannot run under strace.)
        std::ofstream(faulting)
            << "#!/bin/sh\nASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" exec "
            << strace << " -o /dev/null -e trace=ioctl -e inject=ioctl:signal=SIGSEGV:when=" << call
            << " '" << PHONEBOOK_PROGRAM << "'\n";
        ASSERT_EQ(chmod(faulting.c_str(), 0700), 0);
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

// Types Ctrl-Z once the prompt is shown: the job stops.
void stop_at_the_prompt(TerminalJob& job)
{
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    job.type("\x1a");
    const JobEvent stop = job.wait_for_event(5s);
    ASSERT_EQ(stop.kind, JobEvent::Kind::stopped);
    EXPECT_EQ(stop.value, SIGTSTP);
}

TEST(InTerminal, CtrlZRestoresTerminalWhileStoppedAndResumedWaitGoesOn)
{
    TerminalJob job(PHONEBOOK_PROGRAM);
    ASSERT_NO_FATAL_FAILURE(stop_at_the_prompt(job));
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));

    job.resume_in_foreground();
    ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s)) << "not waiting again";
    ASSERT_TRUE(job.wait_for_screen(prompt + prompt, 5s)) << "no prompt again: " << job.screen();
    EXPECT_EQ(job.wait_for_event(300ms).kind, JobEvent::Kind::none) << "did not wait on";
    job.type("y");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);
    EXPECT_EQ(after_prompt(job), "\r\n") << "echoed after resuming";
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
}

// Settings changed while the program is stopped, as with stty at a shell
// that leaves the terminal as the job left it (dash): after fg the wait's
// mode is made from them, and they are what the key puts back.
TEST(InTerminal, SettingsChangedWhileStoppedAreTheOnesPutBack)
{
    TerminalJob job(PHONEBOOK_PROGRAM);
    ASSERT_NO_FATAL_FAILURE(stop_at_the_prompt(job));
    termios users = job.settings();
    users.c_cc[VINTR] = 0x18;  // stty intr ^X -ixon
    users.c_iflag &= ~IXON;
    job.change_settings(users);

    job.resume_in_foreground();
    ASSERT_TRUE(job.wait_for_settings(
        [&](const termios& now) { return waiting_for_key(now) && now.c_cc[VINTR] == 0x18; }, 5s))
        << "the wait's mode is not made from the settings changed";
    job.type("x");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_TRUE(same_settings(job.settings(), users))
        << "put back the settings from before the stop";
}

// Output that failed is said before the prompt, and the wait still comes.
TEST(InTerminal, WaitsAfterFailedOutputAndEndsWithStatusOne)
{
    JobSetup setup;
    setup.out = JobSetup::Output::full;
    TerminalJob job(PHONEBOOK_PROGRAM, setup);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    EXPECT_NE(job.screen().find("standard output\r\n"), std::string::npos) << job.screen();
    job.type("x");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 1);
}

// The wait sleeps until something comes, whatever became of the prompt:
// shown, given up on a device that takes nothing, or held back by Ctrl-S.
TEST(InTerminal, WaitsWithoutSpinning)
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
        EXPECT_EQ(job.wait_for_event(500ms).kind, JobEvent::Kind::none) << "did not wait";
        const long used = cpu_ticks(job.pid()) - before;
        EXPECT_LT(used * 1000 / sysconf(_SC_CLK_TCK), 100) << "ms of processor time in 500 ms";
        job.type("x");
        EXPECT_EQ(job.wait_for_event(5s).kind, JobEvent::Kind::exited);
    }
}

// A terminal that hangs up mid-wait ends the wait, and the run goes on to its
// end. (The session leader here outlives the hang-up; a shell that passes
// SIGHUP on instead ends the program as HangUp above does.)
TEST(InTerminal, HangUpEndsTheWait)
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
TEST(InTerminal, OtherThanTheControllingTerminalIsLeftAlone)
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

// Standard error on a terminal of its own, not the controlling one: the
// prompt and its line end go there, and the listing stays on the
// controlling terminal, where the key is typed.
TEST(InTerminal, PromptGoesToTheTerminalOfStandardError)
{
    JobSetup setup;
    setup.err = JobSetup::Output::other_terminal;
    TerminalJob job(PHONEBOOK_PROGRAM, setup);
    ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s)) << job.screen();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (job.other_screen() != prompt && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(job.other_screen(), prompt);
    job.type("x");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);
    EXPECT_EQ(job.screen(), listing_as_read("\r\n"))
        << "the prompt went to the controlling terminal";
    EXPECT_EQ(job.other_screen(), prompt + "\r\n");
}

// Standard input a terminal that is not the controlling one, in a job whose
// controlling terminal is there: nobody at that keyboard answers through
// the program. It neither waits nor reads, nor prompts.
TEST(InTerminal, InputFromAnotherTerminalThanTheJobsIsLeftAlone)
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

// Another program of the job (a pager after a pipe, which reads the terminal
// too) sets the terminal's settings while the program waits: however the
// wait ends, they are that program's now, and stay as it set them.
struct Ended : Ending {
    JobEvent end;    // what becomes of the job then
    int before = 0;  // a signal sent after the change and before the ending (0: none)
};

void PrintTo(const Ended& ended, std::ostream* os)
{
    *os << ended.name;
}

class SettingsChangedByAnother : public testing::TestWithParam<Ended> {};

TEST_P(SettingsChangedByAnother, StayAsTheOtherSetThem)
{
    const Ended& ended = GetParam();
    TerminalJob job(PHONEBOOK_PROGRAM);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s));
    termios others = job.settings();
    others.c_lflag &= ~(ECHOE | ECHOK | ECHONL);  // as less sets them
    ASSERT_FALSE(same_settings(others, job.settings()));
    job.change_settings(others);
    if (ended.before != 0) {
        job.send(ended.before);
        // Whatever the wait does with it, it does at once.
        EXPECT_FALSE(job.wait_for_settings(
            [&](const termios& now) { return !same_settings(now, others); }, 500ms))
            << "the other's settings overwritten after a signal";
    }
    end_wait(job, ended);
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, ended.end.kind);
    EXPECT_EQ(end.value, ended.end.value);
    EXPECT_TRUE(same_settings(job.settings(), others)) << "put back over the other's settings";
}

INSTANTIATE_TEST_SUITE_P(
    InTerminal, SettingsChangedByAnother,
    testing::Values(
        Ended{{"ThenAKey", "x", 0}, {JobEvent::Kind::exited, 0}},
        Ended{{"ThenCtrlZ", "\x1a", 0}, {JobEvent::Kind::stopped, SIGTSTP}},
        Ended{{"ThenAnEndingSignal", "", SIGTERM}, {JobEvent::Kind::killed, SIGTERM}},
        Ended{{"ThenAFaultsSignal", "", SIGSEGV}, {JobEvent::Kind::killed, SIGSEGV}},
        // A SIGCONT that follows no stop (kill -CONT) is no reason to
        // take the terminal back from the other program.
        Ended{{"ThenContinuedWithoutAStopThenAKey", "x", 0}, {JobEvent::Kind::exited, 0}, SIGCONT}),
    [](const auto& info) { return std::string(info.param.name); });

// A parent that leaks descriptors leaves the program's own at 1,024 and
// above, past what an fd_set holds: the wait takes its terminal all the same
// (where the system has no ppoll, it does not wait at all).
TEST(InTerminal, WaitsWithItsTerminalPastDescriptor1023)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1100)
        GTEST_SKIP() << "NOT RUN: the limit of open files here is " << limit.rlim_max;
    JobSetup setup;
    setup.descriptors_to_1023 = true;
    TerminalJob job(PHONEBOOK_PROGRAM, setup);
    if (!PHONEBOOK_WAITS_ON_ANY_DESCRIPTOR) {
        const JobEvent end = job.wait_for_event(5s);
        EXPECT_EQ(end.kind, JobEvent::Kind::exited);
        EXPECT_EQ(end.value, 0);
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

// Job control, as a shell drives it. Each case is what the user and the
// shell do, step by step, and how the job ends; in every case the terminal
// is left as found.
struct Step {
    enum class Do {
        wait,
        type,
        pause,
        stop,
        reset,
        fg,
        bg,
        send,
        kill,
        prompts,
        see,
        restored
    } what;
    std::string keys;  // for type, or the text to see
    int value = 0;     // the prompts on screen, a signal, or milliseconds
};

// The program waits for a key, with `shown` prompts on the screen so far.
Step waiting(int shown)
{
    return {Step::Do::wait, "", shown};
}
Step typing(const std::string& keys)
{
    return {Step::Do::type, keys};
}
Step pausing(int ms)
{
    return {Step::Do::pause, "", ms};
}
// The job stops by `signal`, the terminal as found while it is stopped
// (but by SIGSTOP, which no program can see coming).
Step stopped(int signal)
{
    return {Step::Do::stop, "", signal};
}
// What bash does when a job stops: it puts its own settings back.
const Step resetting = {Step::Do::reset, "", 0};
const Step fg = {Step::Do::fg, "", 0};
const Step bg = {Step::Do::bg, "", 0};
Step sending(int signal)
{
    return {Step::Do::send, "", signal};
}
// What the shell's kill does to a job: the signal, then SIGCONT, so that a
// stopped job sees it.
Step killing(int signal)
{
    return {Step::Do::kill, "", signal};
}
// The screen shows `text` (keys typed are echoed, and counted, once the
// terminal has taken them in).
Step seeing(const std::string& text)
{
    return {Step::Do::see, text};
}
// The terminal is back as it was found, the program still running or not.
const Step restored = {Step::Do::restored, "", 0};
// Exactly `shown` prompts on the screen so far.
Step prompts(int shown)
{
    return {Step::Do::prompts, "", shown};
}

const std::string ctrl_z = "\x1a";

struct JobCase {
    const char* name;
    JobSetup setup;
    std::vector<Step> steps;
    JobEvent end;
    int unread = 0;           // bytes typed for the shell, left for it
    std::string echoed = "";  // what the terminal echoed of them after the program's end
};

void PrintTo(const JobCase& job_case, std::ostream* os)
{
    *os << job_case.name;
}

JobSetup started(JobSetup::Start start, std::vector<int> ignored = {})
{
    JobSetup setup;
    setup.start = start;
    setup.ignored = std::move(ignored);
    return setup;
}

JobSetup with(bool JobSetup::*flag, JobSetup setup = {})
{
    setup.*flag = true;
    return setup;
}

JobSetup blocking(std::vector<int> blocked)
{
    JobSetup setup;
    setup.blocked = std::move(blocked);
    return setup;
}

JobSetup typed_ahead(const std::string& keys, JobSetup setup = {})
{
    setup.typed_ahead = keys;
    return setup;
}

// The character set of the terminal's locale (the messages stay English).
JobSetup in_ctype(const std::string& locale, JobSetup setup = {})
{
    setup.env = {"LC_CTYPE=" + locale};
    return setup;
}

// Standard output on a pipe: the listing never waits for the terminal.
JobSetup with_output_to_a_pipe()
{
    JobSetup setup;
    setup.out = JobSetup::Output::pipe;
    return setup;
}

JobSetup with_errors_to_nobody()
{
    JobSetup setup;
    setup.err = JobSetup::Output::broken_pipe;
    return setup;
}

JobSetup with_output(JobSetup::Output out, JobSetup::Output err)
{
    JobSetup setup;
    setup.out = out;
    setup.err = err;
    return setup;
}

int count_prompts(const TerminalJob& job)
{
    int count = 0;
    for (size_t at = job.screen().find(prompt); at != std::string::npos;
         at = job.screen().find(prompt, at + 1))
        ++count;
    return count;
}

void take(const Step& step, TerminalJob& job)
{
    switch (step.what) {
        case Step::Do::wait:
            ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s)) << "not waiting";
            ASSERT_EQ(job.wait_for_event(300ms).kind, JobEvent::Kind::none) << "did not wait";
            EXPECT_EQ(count_prompts(job), step.value) << job.screen();
            break;
        case Step::Do::type:
            job.type(step.keys);
            break;
        case Step::Do::pause:
            std::this_thread::sleep_for(Bound(step.value));
            break;
        case Step::Do::stop: {
            const JobEvent event = job.wait_for_event(5s);
            ASSERT_EQ(event.kind, JobEvent::Kind::stopped);
            EXPECT_EQ(event.value, step.value);
            if (step.value != SIGSTOP) {
                EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
            }
            break;
        }
        case Step::Do::reset:
            job.reset_settings();
            break;
        case Step::Do::fg:
            job.resume_in_foreground();
            break;
        case Step::Do::bg:
            job.resume_in_background();
            break;
        case Step::Do::send:
            job.send(step.value);
            break;
        case Step::Do::kill:
            job.send(step.value);
            job.send(SIGCONT);
            break;
        case Step::Do::prompts:
            EXPECT_EQ(count_prompts(job), step.value) << job.screen();
            break;
        case Step::Do::see:
            ASSERT_TRUE(job.wait_for_screen(step.keys, 5s)) << job.screen();
            break;
        case Step::Do::restored:
            ASSERT_TRUE(job.wait_for_settings(
                [&](const termios& t) { return same_settings(t, job.initial_settings()); }, 5s))
                << "the terminal is not as found";
            break;
    }
}

class UnderJobControl : public testing::TestWithParam<JobCase> {};

TEST_P(UnderJobControl, EndsAsAskedWithTheTerminalAsFound)
{
    const JobCase& job_case = GetParam();
    for (const std::string& setting : job_case.setup.env)
        REQUIRE_LOCALE(setting.substr(setting.find('=') + 1));
    TerminalJob job(PHONEBOOK_PROGRAM, job_case.setup);
    for (const Step& step : job_case.steps) {
        take(step, job);
        if (HasFatalFailure())
            return;
    }
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, job_case.end.kind);
    EXPECT_EQ(end.value, job_case.end.value);
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
    EXPECT_EQ(job.unread_input(), job_case.unread);
    // The prompt's line ended (or left to the shell, from the background), no key echoed.
    if (end.kind == JobEvent::Kind::exited && count_prompts(job) > 0) {
        const std::string after = after_prompt(job);
        EXPECT_TRUE(after == "\r\n" + job_case.echoed || after.empty())
            << "after the prompt: " << after;
    }
}

using Start = JobSetup::Start;
const JobEvent exited = {JobEvent::Kind::exited, 0};
JobEvent killed_by(int signal)
{
    return {JobEvent::Kind::killed, signal};
}

const JobCase job_cases[] = {
    {"KillOfStoppedJob",
     {},
     {waiting(1), typing(ctrl_z), stopped(SIGTSTP), typing("ls\r"), killing(SIGTERM)},
     killed_by(SIGTERM),
     3},
    {"InterruptOfStoppedJob",
     {},
     {waiting(1), typing(ctrl_z), stopped(SIGTSTP), killing(SIGINT)},
     killed_by(SIGINT)},
    {"KillOfBackgroundJob",
     started(Start::background),
     {stopped(SIGTTIN), typing("ls\r"), killing(SIGTERM)},
     killed_by(SIGTERM),
     3},
    {"StartedInBackgroundThenFg",
     started(Start::background),
     {stopped(SIGTTIN), prompts(0), fg, waiting(1), typing("x")},
     exited},
    {"CtrlZTwice",
     {},
     {waiting(1), typing(ctrl_z), stopped(SIGTSTP), fg, waiting(2), typing(ctrl_z),
      stopped(SIGTSTP), fg, waiting(3), typing("x")},
     exited},
    {"CtrlZThenBgThenFg",
     {},
     {waiting(1), typing(ctrl_z), stopped(SIGTSTP), bg, stopped(SIGTTIN), fg, waiting(2),
      typing("x")},
     exited},
    {"InBackgroundWithTtouIgnored",
     started(Start::background, {SIGTTOU}),
     {stopped(SIGTTIN), fg, waiting(1), typing("x")},
     exited},
    {"InBackgroundWithTtinIgnored", started(Start::background, {SIGTTIN}), {}, exited},
    {"CtrlCIgnoredByParent",
     started(Start::foreground, {SIGINT}),
     {waiting(1), typing("\x03"), waiting(1), typing("x")},
     exited},
    {"CtrlZInOrphanedGroup",
     started(Start::orphaned),
     {waiting(1), typing(ctrl_z), waiting(1), typing("x")},
     exited},
    {"CtrlCBlockedByParent",
     blocking({SIGINT}),
     {waiting(1), typing("\x03"), waiting(1), typing("x")},
     exited},
    {"NonBlockingInput", with(&JobSetup::nonblocking), {waiting(1), typing("x")}, exited},
    {"PromptNobodyReads", with_errors_to_nobody(), {}, killed_by(SIGPIPE)},
    // A closed standard descriptor stays closed: no prompt with 2>&-, and
    // with >&- the listing's failure is told, as to a full device.
    {"StandardErrorClosed",
     with_output(JobSetup::Output::terminal, JobSetup::Output::closed),
     {waiting(0), typing("x")},
     exited},
    {"StandardOutputClosed",
     with_output(JobSetup::Output::closed, JobSetup::Output::terminal),
     {waiting(1), seeing("phonebook: write error on standard output"), typing("x")},
     {JobEvent::Kind::exited, 1}},
    // Standard error another terminal that takes nothing (its output
    // stopped): nothing that waits for it holds the program from a signal.
    {"PromptToAnotherTerminalThatTakesNothing",
     with(&JobSetup::other_output_stopped,
          with_output(JobSetup::Output::terminal, JobSetup::Output::other_terminal)),
     {waiting(0), sending(SIGTERM)},
     killed_by(SIGTERM)},
    // A prompt that cannot be written is given up: the key still ends the wait.
    {"PromptToAFullDevice",
     [] {
         JobSetup setup;
         setup.err = JobSetup::Output::full;
         return setup;
     }(),
     {waiting(0), typing("x")},
     exited},

    // Keys typed right behind Ctrl-C or Ctrl-Z are the shell's, not the key.
    {"CtrlCWithKeysBehind", {}, {waiting(1), typing("\x03ls")}, killed_by(SIGINT), 2},
    {"CtrlZWithKeysBehind",
     {},
     {waiting(1), typing(ctrl_z + "ls"), stopped(SIGTSTP), killing(SIGTERM)},
     killed_by(SIGTERM),
     2},
    // Ctrl-C or Ctrl-Z while the key is being taken: the wait ends, then the signal acts.
    {"CtrlCWhileTakingTheKey",
     {},
     {waiting(1), typing("\x1b"), pausing(15), typing("\x03")},
     killed_by(SIGINT)},
    {"CtrlZWhileTakingTheKey",
     {},
     {waiting(1), typing("\x1b"), pausing(15), typing(ctrl_z), stopped(SIGTSTP), fg},
     exited},

    // A job of two processes, as "(program; ...) &" makes: the whole job stops.
    {"BackgroundJobBehindItsShell",
     with(&JobSetup::behind_shell, started(Start::background)),
     {stopped(SIGTTIN), fg, waiting(1), typing("x")},
     exited},
    // Nothing can stop it after "bg": it ends, writing nothing from the background.
    {"BgWithTtinIgnoredAndTostop",
     with(&JobSetup::tostop, started(Start::foreground, {SIGTTIN})),
     {waiting(1), typing(ctrl_z), stopped(SIGTSTP), bg},
     exited},

    // SIGSTOP cannot be caught: the terminal stays in the wait mode until the
    // shell puts its own settings back. Then the program must not touch them
    // from the background, and after fg it waits as before.
    {"KillOfJobStoppedBySigstop",
     {},
     {waiting(1), sending(SIGSTOP), stopped(SIGSTOP), resetting, killing(SIGTERM)},
     killed_by(SIGTERM)},
    {"SigstopThenFg",
     {},
     {waiting(1), sending(SIGSTOP), stopped(SIGSTOP), resetting, fg, waiting(2), typing("x")},
     exited},
    {"TerminatedWhileStoppedBySigstopThenFg",
     {},
     {waiting(1), sending(SIGSTOP), stopped(SIGSTOP), resetting, typing("ls"), sending(SIGTERM),
      fg},
     killed_by(SIGTERM),
     2},
    // No shell puts its settings back: the program's own "as found" still
    // holds. Nor can it tell this stop from none, and shows no prompt again.
    {"SigstopThenFgWithNoReset",
     {},
     {waiting(1), sending(SIGSTOP), stopped(SIGSTOP), fg, waiting(1), typing("x")},
     exited},

    // Every ending signal ends it, stopped or in the background too.
    {"UserSignalToStoppedJob",
     {},
     {waiting(1), typing(ctrl_z), stopped(SIGTSTP), killing(SIGUSR1)},
     killed_by(SIGUSR1)},
    {"UserSignalToBackgroundJob",
     started(Start::background),
     {stopped(SIGTTIN), killing(SIGUSR1)},
     killed_by(SIGUSR1)},

    // Nothing can stop it in the background: it ends without waiting.
    {"InBackgroundWithTtinBlocked",
     [] {
         JobSetup setup = blocking({SIGTTIN});
         setup.start = Start::background;
         return setup;
     }(),
     {},
     exited},
    // SIGCONT ignored by the parent still continues it: it waits after fg.
    {"FgWithContIgnoredByParent",
     started(Start::background, {SIGCONT}),
     {stopped(SIGTTIN), fg, waiting(1), typing("x")},
     exited},

    // A SIGCONT after no stop changes nothing: the prompt is there once.
    {"ContinuedWithoutAStop",
     {},
     {waiting(1), sending(SIGCONT), pausing(100), sending(SIGCONT), pausing(100), sending(SIGCONT),
      waiting(1), typing("x"), seeing(prompt + "\r\n"), prompts(1)},
     exited},
    // Stopped in the background when its parent exits: the process group is
    // orphaned, and the kernel's SIGHUP (ignored) and SIGCONT leave nothing
    // that can stop it again. It ends, rather than take that SIGCONT for one
    // after each stop that comes to nothing.
    {"OrphanedWhileStoppedInTheBackground",
     with(&JobSetup::parent_exits_when_stopped, started(Start::background, {SIGHUP})),
     {stopped(SIGTTIN)},
     {JobEvent::Kind::gone, 0}},

    // SIGCONT blocked by the parent still reaches the wait after a stop.
    {"CtrlZWithContBlockedByParent",
     blocking({SIGCONT}),
     {waiting(1), typing(ctrl_z), stopped(SIGTSTP), fg, waiting(2), typing("x")},
     exited},

    // One key is one key: what comes after it stays for the shell.
    {"TwoKeysInOneWrite", {}, {waiting(1), typing("ab")}, exited, 1},
    {"SecondKeyALittleLater",
     {},
     {waiting(1), typing("x"), pausing(100), typing("y"), seeing(prompt + "\r\ny")},
     exited,
     1,
     "y"},
    {"LineTypedAhead", typed_ahead("echo hi\r"), {}, exited, 7},
    {"ShiftArrowUpOfRxvt", {}, {waiting(1), typing("\x1b[ax")}, exited, 1},
    // rxvt's Shift-Delete ends in '$': whole at once, the key after it the shell's.
    {"ShiftDeleteOfRxvtThenAKeyALittleLater",
     {},
     {waiting(1), typing("\x1b[3$"), pausing(100), typing("y"), seeing(prompt + "\r\ny")},
     exited,
     1,
     "y"},
    // SS3 is whole with its third byte: F1 does not wait for its deadline.
    {"F1ThenAKeyALittleLater",
     {},
     {waiting(1), typing("\x1bOP"), pausing(100), typing("y"), seeing(prompt + "\r\ny")},
     exited,
     1,
     "y"},
    // A character and the key after it in one write: the character is as
    // long as the terminal's encoding makes it, not a byte longer.
    {"Utf8CharacterAndAKeyInOneWrite",
     in_ctype("C.UTF-8"),
     {waiting(1), typing("\xE6\xBD\xAEy")},
     exited,
     1},
    {"GbkCharacterAndAKeyInOneWrite",
     in_ctype("zh_CN.GBK"),
     {waiting(1), typing("\xB3\xB1y")},
     exited,
     1},
    {"Gb18030FourByteCharacterAndAKeyInOneWrite",
     in_ctype("zh_CN.GB18030"),
     {waiting(1), typing("\x81\x30\x81\x30y")},
     exited,
     1},
    // A byte that begins no character is a key by itself, in either encoding.
    {"LoneUtf8ContinuationByte",
     {},
     {waiting(1), typing("\x80"), pausing(100), typing("y"), seeing(prompt + "\r\ny")},
     exited,
     1,
     "y"},
    {"LoneByteThatBeginsNoGbkCharacter",
     in_ctype("zh_CN.GBK"),
     {waiting(1), typing("\xFF"), pausing(100), typing("y"), seeing(prompt + "\r\ny")},
     exited,
     1,
     "y"},
    // The rest of a key stopped halfway has its time again after fg.
    {"RestOfKeyAfterAStop",
     {},
     {waiting(1), typing("\x1b"), pausing(15), typing(ctrl_z), stopped(SIGTSTP), pausing(600), fg,
      seeing(prompt + prompt), typing("[A")},
     exited},
    // The locale's multibyte rules hold when only the key wait reads the locale.
    {"Utf8CharacterInPiecesWithOutputToAPipe",
     in_ctype("C.UTF-8", with_output_to_a_pipe()),
     {waiting(1), typing("\xE6\xBD"), pausing(15), typing("\xAE")},
     exited},
    {"KeyTypedWhileStopped",
     {},
     {waiting(1), typing(ctrl_z), stopped(SIGTSTP), typing("x"), fg},
     exited},

    // Output stopped with Ctrl-S holds the program nowhere a signal cannot
    // reach: not on the prompt, nor on the line end after the key.
    {"OutputStoppedBeforeThePrompt",
     typed_ahead("\x13", with_output_to_a_pipe()),
     {waiting(0), sending(SIGTERM)},
     killed_by(SIGTERM)},
    // A key typed while no prompt could be shown ends the wait: no line end
    // is owed where no prompt was shown.
    {"KeyTypedWhileOutputIsStoppedBeforeThePrompt",
     typed_ahead("\x13", with_output_to_a_pipe()),
     {waiting(0), typing("x")},
     exited},
    {"OutputStartedAgainBeforeThePrompt",
     typed_ahead("\x13", with_output_to_a_pipe()),
     {waiting(0), typing("\x11"), seeing(prompt), typing("x")},
     exited},
    {"OutputStoppedBeforeTheKey",
     {},
     {waiting(1), typing("\x13"), typing("x"), pausing(100), sending(SIGTERM)},
     killed_by(SIGTERM)},
    // The key is in while output is stopped: the terminal is put back at
    // once, not after the line end is out, so that even SIGKILL leaves it so.
    {"KeyInWhileOutputIsStoppedPutsTheTerminalBack",
     {},
     {waiting(1), typing("\x13"), typing("x"), restored, sending(SIGKILL)},
     killed_by(SIGKILL)},
    // Only the line end is left, held back by Ctrl-S, when the job is
    // stopped (by SIGTSTP sent, as Ctrl-Z would start the output again):
    // after bg the program ends rather than wait for the foreground, and
    // after fg it writes the line end and not the prompt again.
    {"OnlyTheLineEndLeftThenStopAndBg",
     {},
     {waiting(1), typing("\x13"), typing("x"), restored, sending(SIGTSTP), stopped(SIGTSTP), bg},
     exited},
    {"OnlyTheLineEndLeftThenStopAndFg",
     {},
     {waiting(1), typing("\x13"), typing("x"), restored, sending(SIGTSTP), stopped(SIGTSTP), fg,
      typing("\x11"), seeing(prompt + "\r\n"), prompts(1)},
     exited},
};

INSTANTIATE_TEST_SUITE_P(InTerminal, UnderJobControl, testing::ValuesIn(job_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys that keep coming (a held key, an escape sequence that goes on) do not
// hold the program: a signal that comes meanwhile ends it.
TEST(InTerminal, KeysThatKeepComingDoNotHoldTheEnd)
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

// Another reader of the terminal in the same job (a pipeline both of whose
// ends read it) may take a key from under the program, even after the
// program has seen it come: the program waits on, and a signal still ends it
// at once. Which of the two gets a key is the scheduler's choice, so the case
// runs a few times, and must have run at least once.
TEST(InTerminal, KeyTakenByAnotherReaderLeavesTheProgramKillable)
{
    JobSetup setup;
    setup.other_reader = true;
    int taken_by_the_other = 0;
    for (int attempt = 0; attempt < 24 && taken_by_the_other < 3; ++attempt) {
        TerminalJob job(PHONEBOOK_PROGRAM, setup);
        ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
        job.type("x");
        if (job.wait_for_event(200ms).kind == JobEvent::Kind::exited)
            continue;  // the program had the key
        ++taken_by_the_other;
        job.send(SIGTERM);
        const JobEvent end = job.wait_for_event(1s);
        ASSERT_EQ(end.kind, JobEvent::Kind::killed) << "not ended by SIGTERM";
        EXPECT_EQ(end.value, SIGTERM);
        EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
    }
    EXPECT_GT(taken_by_the_other, 0) << "the other reader never took the key: the case did not run";
}

// A terminal that hangs up while the job is stopped: once continued, the
// program does not take the lost terminal for a background job's.
TEST(InTerminal, HangUpWhileStoppedEndsTheWait)
{
    TerminalJob job(PHONEBOOK_PROGRAM);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    job.type(ctrl_z);
    ASSERT_EQ(job.wait_for_event(5s).kind, JobEvent::Kind::stopped);
    job.hang_up();
    job.resume_in_foreground();
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);
}

}  // namespace
