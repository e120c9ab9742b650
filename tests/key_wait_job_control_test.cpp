// The wait for a key under job control, as a shell drives it: stopped,
// continued, in the background, killed, with the terminal left as found.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "builds.h"
#include "key_wait.h"
#include "terminal.h"

namespace {

// Types Ctrl-Z once the prompt is shown: the job stops.
void stop_at_the_prompt(TerminalJob& job)
{
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    job.type("\x1a");
    const JobEvent stop = job.wait_for_event(5s);
    ASSERT_EQ(stop.kind, JobEvent::Kind::stopped);
    EXPECT_EQ(stop.value, SIGTSTP);
}

TEST(Stop, CtrlZPutsBackThenResumes)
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

// After Ctrl-Z and fg, another program of the job sets its own settings: a
// SIGCONT then, which follows no stop, neither takes the terminal back from
// it nor shows the prompt again.
TEST(Stop, SecondSigcontTakesNothingBack)
{
    TerminalJob job(PHONEBOOK_PROGRAM);
    ASSERT_NO_FATAL_FAILURE(stop_at_the_prompt(job));
    job.resume_in_foreground();
    ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s)) << "not waiting again";
    ASSERT_TRUE(job.wait_for_screen(prompt + prompt, 5s)) << job.screen();
    termios others = job.settings();
    others.c_lflag &= ~(ECHOE | ECHOK);  // as less sets them
    job.change_settings(others);
    job.send(SIGCONT);
    EXPECT_FALSE(job.wait_for_settings(
        [&](const termios& now) { return !same_settings(now, others); }, 500ms))
        << "the other's settings overwritten";
    EXPECT_EQ(count_prompts(job), 2) << job.screen();
    job.type("x");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_TRUE(same_settings(job.settings(), others)) << "put back over the other's settings";
}

// Once the key is in and the terminal put back, the settings are no longer
// the wait's: another program that then sets exactly the wait's own mode
// keeps it, though an ending signal comes while the line end is held back
// (Ctrl-S).
TEST(Mode, SetByAnotherAfterTheKeyKept)
{
    TerminalJob job(PHONEBOOK_PROGRAM);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s));
    const termios waits = job.settings();
    job.type("\x13");
    job.type("x");
    ASSERT_TRUE(job.wait_for_settings(
        [&](const termios& now) { return same_settings(now, job.initial_settings()); }, 5s))
        << "not put back after the key";
    job.change_settings(waits);
    job.send(SIGTERM);
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::killed);
    EXPECT_EQ(end.value, SIGTERM);
    EXPECT_TRUE(same_settings(job.settings(), waits)) << "the other's settings put back";
}

// A terminal that answers the wait's change of mode otherwise than a
// pseudo-terminal does, played by a tcsetattr preloaded into the program
// (settings_shim.cpp) as PHONEBOOK_SETTINGS_SHIM says. AddressSanitizer's
// runtime wants to be the first library loaded, which with a preloaded one
// it is not: told not to look, it runs after the shim, which calls none of
// what it intercepts.
#define REQUIRE_SETTINGS_SHIM()                                                           \
    do {                                                                                  \
        if (std::string(PHONEBOOK_SETTINGS_SHIM).find(':') != std::string::npos)          \
            GTEST_SKIP() << "NOT RUN: the build tree's path holds a colon, which splits " \
                            "LD_LIBRARY_PATH";                                            \
    } while (false)

// The loader splits LD_PRELOAD at spaces, which a build tree's path may
// hold: the shim is named alone there and found through LD_LIBRARY_PATH,
// which only colons split.
JobSetup with_settings_shim(const std::string& how)
{
    const std::filesystem::path shim = PHONEBOOK_SETTINGS_SHIM;
    JobSetup setup;
    setup.env = {"LD_PRELOAD=" + shim.filename().string(),
                 "LD_LIBRARY_PATH=" + shim.parent_path().string(), "PHONEBOOK_SETTINGS_SHIM=" + how,
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
    return setup;
}

// Another program's settings, as a pager sets them: character mode without
// echo, one byte a read.
termios pagers(termios t)
{
    t.c_lflag &= ~(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

// The terminal refuses the wait's mode, each time it is tried: nothing was
// set, so nothing is put back: another program that then sets exactly that
// mode keeps it through an ending signal.
TEST(Mode, RefusedLeavesNothingToUndo)
{
    REQUIRE_SETTINGS_SHIM();
    TerminalJob job(PHONEBOOK_PROGRAM, with_settings_shim("refuse"));
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    EXPECT_FALSE(job.wait_for_settings(waiting_for_key, 300ms)) << "the refusal was not played";
    const termios others = pagers(job.initial_settings());
    job.change_settings(others);
    job.send(SIGTERM);
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::killed);
    EXPECT_EQ(end.value, SIGTERM);
    EXPECT_TRUE(same_settings(job.settings(), others)) << "put back what was never set";
}

// Refused at first, the wait's mode is entered once the terminal takes it
// (as the wait wakes, here by a SIGCONT), made from the settings found then:
// another program that set exactly the wait's mode meanwhile keeps it.
TEST(Mode, RefusedThenFromSettingsThen)
{
    REQUIRE_SETTINGS_SHIM();
    const TemporaryDirectory scratch;
    const std::string refusing = (scratch.path() / "refusing").string();
    std::ofstream(refusing).put('\n');
    JobSetup setup = with_settings_shim("refuse");
    setup.env.push_back("PHONEBOOK_SETTINGS_SHIM_WHILE=" + refusing);
    TerminalJob job(PHONEBOOK_PROGRAM, setup);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    ASSERT_FALSE(job.wait_for_settings(waiting_for_key, 300ms)) << "the refusal was not played";
    const termios others = pagers(job.initial_settings());
    job.change_settings(others);
    std::remove(refusing.c_str());
    job.send(SIGCONT);
    std::this_thread::sleep_for(300ms);  // the mode, the same as the other's, entered
    job.type("x");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_TRUE(same_settings(job.settings(), others)) << "the settings from before put back";
}

// The terminal holds other settings than the wait asked for: those it holds
// are the wait's, and the key puts the settings found back over them.
TEST(Mode, AdjustedIsPutBackAsFound)
{
    REQUIRE_SETTINGS_SHIM();
    TerminalJob job(PHONEBOOK_PROGRAM, with_settings_shim("adjust"));
    ASSERT_NE(job.initial_settings().c_lflag & IEXTEN, 0u) << "no IEXTEN to take away";
    ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s)) << job.screen();
    ASSERT_EQ(job.settings().c_lflag & IEXTEN, 0u) << "the adjustment was not played";
    job.type("x");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()))
        << "the terminal left in the wait's mode";
}

// Settings changed while the program is stopped, as with stty at a shell
// that leaves the terminal as the job left it (dash): after fg the wait's
// mode is made from them, and they are what the key puts back.
TEST(Stop, ChangedSettingsArePutBack)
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
        restored,
        stty
    } what;
    std::string keys;  // for type, the text to see, or stty's arguments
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
// The job stops by `signal`, the terminal left as it was: in the wait's mode
// where a SIGSTOP came and nothing put the shell's settings back, which
// belong to the shell from then on.
Step stopped_as_left(int signal)
{
    return {Step::Do::stop, "as left", signal};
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
// The person runs stty with `arguments` at the shell, while the job is
// stopped: the settings it makes are the ones to be found from then on.
Step running_stty(const std::string& arguments)
{
    return {Step::Do::stty, arguments};
}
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

// Takes `step`; `as_found`, the settings the terminal is to be left in, are
// those it had at first, or those that stty made at the shell since.
void take(const Step& step, TerminalJob& job, termios& as_found)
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
            if (step.value != SIGSTOP && step.keys.empty()) {
                EXPECT_TRUE(same_settings(job.settings(), as_found));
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
                [&](const termios& t) { return same_settings(t, as_found); }, 5s))
                << "the terminal is not as found";
            break;
        case Step::Do::stty:
            ASSERT_TRUE(job.stty(step.keys)) << "stty " << step.keys << " failed";
            as_found = job.settings();
            break;
    }
}

class Job : public testing::TestWithParam<JobCase> {};

TEST_P(Job, Ends)
{
    const JobCase& job_case = GetParam();
    for (const std::string& setting : job_case.setup.env)
        REQUIRE_LOCALE(setting.substr(setting.find('=') + 1));
    TerminalJob job(PHONEBOOK_PROGRAM, job_case.setup);
    termios as_found = job.initial_settings();
    for (const Step& step : job_case.steps) {
        take(step, job, as_found);
        if (HasFatalFailure())
            return;
    }
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, job_case.end.kind);
    EXPECT_EQ(end.value, job_case.end.value);
    EXPECT_TRUE(same_settings(job.settings(), as_found));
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
    // SIGTTIN or SIGTTOU sent by kill, not drawn by a call from the
    // background, stops it as its default action would, the terminal put
    // back first; after fg the wait goes on.
    {"TtinSentByKill",
     {},
     {waiting(1), sending(SIGTTIN), stopped(SIGTTIN), fg, waiting(2), typing("x")},
     exited},
    {"TtouSentByKill",
     {},
     {waiting(1), sending(SIGTTOU), stopped(SIGTTOU), fg, waiting(2), typing("x")},
     exited},
    {"TtinSentByKillAfterFg",
     started(Start::background),
     {stopped(SIGTTIN), fg, waiting(1), sending(SIGTTIN), stopped(SIGTTIN), fg, waiting(2),
      typing("x")},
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
    // A fault's signal ignored by the parent and sent by another process
    // stays ignored, as every signal ignored from the start. (Two that
    // AddressSanitizer leaves alone: it takes SIGSEGV, SIGBUS and SIGFPE for
    // its own, ignored or not.)
    {"TrapIgnoredByParent",
     started(Start::foreground, {SIGTRAP}),
     {waiting(1), sending(SIGTRAP), waiting(1), typing("x")},
     exited},
    {"FaultIgnoredByParent",
     started(Start::foreground, {SIGILL}),
     {waiting(1), sending(SIGILL), waiting(1), typing("x")},
     exited},
    // Nothing stops it: the terminal is put back while the shell is given
    // its time (a quarter of a second), and then the wait's mode again, in
    // which the key is typed.
    {"CtrlZInOrphanedGroup",
     started(Start::orphaned),
     {waiting(1), typing(ctrl_z), pausing(600), waiting(1), typing("x")},
     exited},
    // An ending signal while a Ctrl-Z that stopped nothing gives the shell
    // its time ends the program then, not at the next key.
    {"TermJustAfterOrphanedCtrlZ",
     started(Start::orphaned),
     {waiting(1), typing(ctrl_z), pausing(50), sending(SIGTERM)},
     killed_by(SIGTERM)},
    {"CtrlCBlockedByParent",
     blocking({SIGINT}),
     {waiting(1), typing("\x03"), waiting(1), typing("x")},
     exited},
    {"NonBlockingInput", with(&JobSetup::nonblocking), {waiting(1), typing("x")}, exited},
    // Another reader of the job asleep in a read makes a read of nothing
    // say EAGAIN: the program is in the foreground all the same, and waits.
    // The other takes the first key; the next is the program's.
    {"AnotherReaderAsleepInARead",
     with(&JobSetup::blocked_reader),
     {waiting(1), typing("a"), pausing(200), typing("b")},
     exited},
    // The prompt's write to a pipe whose reader has gone (2> >(exit 0))
    // raises a SIGPIPE of the program's own: the wait goes on without the
    // prompt. One sent to it (kill) ends it: Signal.Ends/BrokenPipe.
    {"PromptNobodyReads", with_errors_to_nobody(), {waiting(0), typing("x")}, exited},
    {"PipeSentPromptNobodyReads",
     with_errors_to_nobody(),
     {waiting(0), sending(SIGPIPE)},
     killed_by(SIGPIPE)},
    // A closed standard descriptor stays closed: no prompt with 2>&-, and
    // with >&- the listing's failure is told, as to a full device.
    {"StandardErrorClosed",
     with_output(JobSetup::Output::terminal, JobSetup::Output::closed),
     {waiting(0), typing("x")},
     exited},
    // Both closed: the wait's terminal, opened on 1, moves above 2, not
    // onto it, so that still no prompt is shown.
    {"BothOutputsClosed",
     with_output(JobSetup::Output::closed, JobSetup::Output::closed),
     {waiting(0), typing("x")},
     {JobEvent::Kind::exited, 1}},
    {"StandardOutputClosed",
     with_output(JobSetup::Output::closed, JobSetup::Output::terminal),
     {waiting(1), seeing("phonebook: write error on standard output"), typing("x")},
     {JobEvent::Kind::exited, 1}},
    // Standard error another terminal that takes nothing (its output
    // stopped): nothing that waits for it holds the program from a signal.
    {"PromptToAStuckTerminal",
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
    {"TermWhileSigstoppedThenFg",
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
    // A setting changed at the shell meanwhile, over bash's settings put
    // back, or over the wait's mode left as it was (dash) with the manual's
    // own stty sane: after fg the wait's mode is made from what it finds,
    // and that is what the key puts back.
    {"SigstopSttyAtTheShellFg",
     {},
     {waiting(1), sending(SIGSTOP), stopped(SIGSTOP), resetting, running_stty("-ixon"), fg,
      waiting(2), typing("x")},
     exited},
    // The settings found are no line mode with echo (stty -echo at the shell
    // after Ctrl-Z); the shell puts them back after SIGSTOP: they too end
    // the stop, or the wait stays in line mode and only Enter ends it.
    {"SigstopAsFoundNoEchoFg",
     {},
     {waiting(1), typing(ctrl_z), stopped(SIGTSTP), running_stty("-echo"), fg, waiting(2),
      sending(SIGSTOP), stopped(SIGSTOP), running_stty("icanon"), fg, waiting(3), typing("x")},
     exited},
    // Found already in character mode without echo (but for another VMIN):
    // put back after SIGSTOP exactly as found, they too end the stop, so
    // that the prompt is shown again.
    {"SigstopCharModeAsFoundFg",
     {},
     {waiting(1), typing(ctrl_z), stopped(SIGTSTP), running_stty("-icanon -echo min 2"), fg,
      waiting(2), sending(SIGSTOP), stopped(SIGSTOP), running_stty("-icanon -echo min 2"), fg,
      waiting(3), typing("x")},
     exited},
    // After Ctrl-Z, which put the terminal back, the settings found at fg
    // are the person's, though they are the wait's own mode (stty -icanon
    // -echo at a shell that leaves the terminal as it is, as dash does):
    // the key puts them back as they are.
    {"CtrlZSttyWaitsOwnModeKept",
     {},
     {waiting(1), typing(ctrl_z), stopped(SIGTSTP), running_stty("-icanon -echo"), fg,
      waiting(2), typing("x")},
     exited},
    // What the person sets at the shell's prompt after SIGSTOP is the
    // shell's: line mode without echo, echo without line mode, or a flow
    // setting. The wait's mode is made from it after fg, so that one key
    // (not Enter) ends the wait unechoed, and the key puts it back.
    {"SigstopSttyNoEchoFg",
     {},
     {waiting(1), sending(SIGSTOP), stopped(SIGSTOP), resetting, running_stty("-echo"), fg,
      waiting(2), typing("x")},
     exited},
    {"SigstopSttyNoIcanonFg",
     {},
     {waiting(1), sending(SIGSTOP), stopped(SIGSTOP), resetting, running_stty("-icanon"), fg,
      waiting(2), typing("x")},
     exited},
    {"SigstopSttyNoEchoNoIxonFg",
     {},
     {waiting(1), sending(SIGSTOP), stopped(SIGSTOP), resetting, running_stty("-echo -ixon"), fg,
      waiting(2), typing("x")},
     exited},
    {"SigstopSttySaneNoResetFg",
     {},
     {waiting(1), sending(SIGSTOP), stopped(SIGSTOP), running_stty("sane"), fg, waiting(2),
      typing("x")},
     exited},
    // Continued in the background, it stops for the terminal: that stop it
    // saw, and after fg it shows the prompt again, and the rest of a key
    // has its time again.
    {"SigstopBgFgWithNoReset",
     {},
     {waiting(1), typing("\x1b"), pausing(15), sending(SIGSTOP), stopped(SIGSTOP), bg,
      stopped_as_left(SIGTTIN), pausing(600), fg, seeing(prompt + prompt), typing("[A")},
     exited},
    // Ended from the background, the terminal still exactly in the wait's
    // mode, as a shell that leaves it as the job left it (dash) shows it: it
    // puts the settings found back, SIGTTOU blocked for that call, as the
    // kernel lets a background process do.
    {"SigstopBgKillWithNoReset",
     {},
     {waiting(1), sending(SIGSTOP), stopped(SIGSTOP), bg, stopped_as_left(SIGTTIN),
      killing(SIGTERM)},
     killed_by(SIGTERM)},

    // Every ending signal ends it, stopped or in the background too.
    {"UserSignalToStoppedJob",
     {},
     {waiting(1), typing(ctrl_z), stopped(SIGTSTP), killing(SIGUSR1)},
     killed_by(SIGUSR1)},
    // Two ending signals while stopped: the first one ends it.
    {"HangUpThenTermWhileStopped",
     {},
     {waiting(1), typing(ctrl_z), stopped(SIGTSTP), sending(SIGHUP), sending(SIGTERM),
      sending(SIGCONT)},
     killed_by(SIGHUP)},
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
    {"OrphanedWhileStoppedInBg",
     with(&JobSetup::parent_exits_when_stopped, started(Start::background, {SIGHUP})),
     {stopped(SIGTTIN)},
     {JobEvent::Kind::gone, 0}},

    // SIGCONT blocked by the parent still reaches the wait after a stop.
    {"CtrlZContBlockedByParent",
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
    {"RxvtShiftDeleteThenAKey",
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
    {"Utf8CharAndKeyInOneWrite",
     in_ctype("C.UTF-8"),
     {waiting(1), typing("\xE6\xBD\xAEy")},
     exited,
     1},
    {"GbkCharAndKeyInOneWrite",
     in_ctype("zh_CN.GBK"),
     {waiting(1), typing("\xB3\xB1y")},
     exited,
     1},
    {"Gb18030CharAndKeyInOneWrite",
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
    {"LoneByteBeginningNoGbk",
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
    {"Utf8InPiecesOutputToAPipe",
     in_ctype("C.UTF-8", with_output_to_a_pipe()),
     {waiting(1), typing("\xE6\xBD"), pausing(15), typing("\xAE")},
     exited},
    {"KeyTypedWhileStopped",
     {},
     {waiting(1), typing(ctrl_z), stopped(SIGTSTP), typing("x"), fg},
     exited},

    // Output stopped with Ctrl-S holds the program nowhere a signal cannot
    // reach: not on the prompt, nor on the line end after the key.
    {"OutputStoppedBeforePrompt",
     typed_ahead("\x13", with_output_to_a_pipe()),
     {waiting(0), sending(SIGTERM)},
     killed_by(SIGTERM)},
    // A key typed while no prompt could be shown ends the wait: no line end
    // is owed where no prompt was shown.
    {"KeyWhilePromptIsHeld",
     typed_ahead("\x13", with_output_to_a_pipe()),
     {waiting(0), typing("x")},
     exited},
    {"OutputRestartedForPrompt",
     typed_ahead("\x13", with_output_to_a_pipe()),
     {waiting(0), typing("\x11"), seeing(prompt), typing("x")},
     exited},
    {"OutputStoppedBeforeTheKey",
     {},
     {waiting(1), typing("\x13"), typing("x"), pausing(100), sending(SIGTERM)},
     killed_by(SIGTERM)},
    // The key is in while output is stopped: the terminal is put back at
    // once, not after the line end is out, so that even SIGKILL leaves it so.
    {"KeyInWhileOutputStopped",
     {},
     {waiting(1), typing("\x13"), typing("x"), restored, sending(SIGKILL)},
     killed_by(SIGKILL)},
    // Only the line end is left, held back by Ctrl-S, when the job is
    // stopped (by SIGTSTP sent, as Ctrl-Z would start the output again):
    // after bg the program ends rather than wait for the foreground, and
    // after fg it writes the line end and not the prompt again.
    {"LineEndHeldThenStopAndBg",
     {},
     {waiting(1), typing("\x13"), typing("x"), restored, sending(SIGTSTP), stopped(SIGTSTP), bg},
     exited},
    {"LineEndHeldThenStopAndFg",
     {},
     {waiting(1), typing("\x13"), typing("x"), restored, sending(SIGTSTP), stopped(SIGTSTP), fg,
      typing("\x11"), seeing(prompt + "\r\n"), prompts(1)},
     exited},
};

INSTANTIATE_TEST_SUITE_P(, Job, testing::ValuesIn(job_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// An ending signal that comes where nothing can stop the program in the
// background, and it ends without a wait, is not lost: a SIGTTIN that the
// kernel drops, its process group orphaned once its parent has exited, or
// one ignored. SIGTERM raised at each of the program's calls from its first
// change of the signal mask for its signals to its last (by strace, one call
// further each run; of the handlers set one after another, the first and the
// last) ends it by SIGTERM every time.
struct Unstoppable {
    const char* name;
    JobSetup setup;
};

void PrintTo(const Unstoppable& unstoppable, std::ostream* os)
{
    *os << unstoppable.name;
}

// Runs `script` in the case's job, and returns what its strace log `calls`
// holds, one call a line: the last tells how the program ended, "+++ killed
// by SIGTERM +++" or "+++ exited with 0 +++". strace, detached (-D), writes
// that line after the job has seen the program end, on a loaded machine a
// while after: the job is kept until it is there, for seconds at most.
std::vector<std::string> run_traced(const Unstoppable& unstoppable, const std::string& script,
                                    const std::string& calls)
{
    const auto read_log = [&] {
        std::vector<std::string> lines;
        std::ifstream log(calls);
        for (std::string line; std::getline(log, line);) {
            if (line.rfind("---", 0) != 0 && line.rfind("<...", 0) != 0)
                lines.push_back(line);
        }
        return lines;
    };
    {
        TerminalJob job(script, unstoppable.setup);
        JobEvent event = job.wait_for_event(5s);
        for (int stops = 0; stops < 2 && event.kind == JobEvent::Kind::stopped; ++stops)
            event = job.wait_for_event(5s);
        if (event.kind == JobEvent::Kind::none || event.kind == JobEvent::Kind::stopped) {
            const std::vector<std::string> so_far = read_log();
            std::string last;
            for (size_t n = so_far.size() > 8 ? so_far.size() - 8 : 0; n < so_far.size(); ++n)
                last += "\n" + so_far[n];
            ADD_FAILURE() << (event.kind == JobEvent::Kind::none ? "did not end" : "stopped")
                          << "; its last calls:" << last << "\nthe screen: " << job.screen();
        }
        // Before the job's end takes strace with it.
        const auto deadline = std::chrono::steady_clock::now() + Bound(5s);
        for (std::vector<std::string> lines = read_log();
             (lines.empty() || lines.back().rfind("+++ ", 0) != 0) &&
             std::chrono::steady_clock::now() < deadline;
             lines = read_log())
            std::this_thread::sleep_for(10ms);
    }
    return read_log();
}

// The name of the call on a line of strace's, as "rt_sigprocmask(...) = 0" gives it.
std::string call_of(const std::string& line)
{
    return line.substr(0, line.find('('));
}

class StopToNothing : public testing::TestWithParam<Unstoppable> {};

TEST_P(StopToNothing, StillEnds)
{
    const Unstoppable& unstoppable = GetParam();
    REQUIRE_STRACE();
    const TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    const std::string calls = (directory.path() / "calls").string();
    const std::string script = (directory.path() / "traced").string();
    // -D: the program is its parent's child, as in the job untraced.
    const std::string traced = "-D -o " + shell_quoted(calls);
    ASSERT_TRUE(write_traced(script, traced));
    const std::vector<std::string> untouched = run_traced(unstoppable, script, calls);
    ASSERT_FALSE(untouched.empty());
    ASSERT_EQ(untouched.back(), "+++ exited with 0 +++");
    // From the blocking of the signals that the wait takes notes of (the
    // mask found read back at once) to the mask put back.
    size_t first = untouched.size();
    size_t last = 0;
    for (size_t n = 0; n < untouched.size(); ++n) {
        if (call_of(untouched[n]) != "rt_sigprocmask")
            continue;
        if (n + 1 < untouched.size() && untouched[n].rfind("rt_sigprocmask(SIG_BLOCK,", 0) == 0 &&
            untouched[n + 1].rfind("rt_sigprocmask(SIG_SETMASK, NULL,", 0) == 0)
            first = std::min(first, n);
        last = n;
    }
    ASSERT_LT(first, last) << "no change of the signal mask seen";

    std::map<std::string, int> made;  // how many calls of each name so far
    for (size_t n = 0; n < first; ++n)
        ++made[call_of(untouched[n])];
    for (size_t n = first; n <= last; ++n) {
        const std::string call = call_of(untouched[n]);
        const int which = ++made[call];
        // Of the handlers set or put back one signal after another, the
        // first call and the last.
        if (call == "rt_sigaction" && call_of(untouched[n - 1]) == call &&
            call_of(untouched[n + 1]) == call)
            continue;
        SCOPED_TRACE("SIGTERM at call " + std::to_string(n + 1) + ", " + call + " " +
                     std::to_string(which));
        ASSERT_TRUE(write_traced(script, traced + " -e inject=" + call +
                                             ":signal=SIGTERM:when=" + std::to_string(which)));
        const std::vector<std::string> ended = run_traced(unstoppable, script, calls);
        ASSERT_FALSE(ended.empty());
        EXPECT_EQ(ended.back(), "+++ killed by SIGTERM +++");
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , StopToNothing,
    testing::Values(Unstoppable{"Orphaned", with(&JobSetup::parent_exits_when_stopped,
                                                 started(Start::background, {SIGHUP}))},
                    Unstoppable{"TtinIgnored", started(Start::background, {SIGTTIN})}),
    [](const auto& info) { return std::string(info.param.name); });

// A terminal that hangs up while the job is stopped: once continued, the
// program does not take the lost terminal for a background job's.
TEST(Stop, HangUpEndsTheWait)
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

// The end of the program's parent, while the rest of its job still holds the
// terminal: the wait puts its settings back at once, as the shell may be
// taking the terminal back, then, the terminal still its job's, sets its mode
// again and waits on for the key.
TEST(Wait, OnAfterItsParentEnds)
{
    const TemporaryDirectory directory;
    const std::string script = (directory.path() / "parent").string();
    std::ofstream(script) << "#!/bin/sh\nsh -c '\"$0\" </dev/tty & sleep 0.5' "
                          << shell_quoted(PHONEBOOK_PROGRAM) << "\nexec sleep 10\n";
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    TerminalJob job(script);
    ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s)) << job.screen();
    const auto found = [&job](const termios& t) {
        return same_settings(t, job.initial_settings());
    };
    EXPECT_TRUE(job.wait_for_settings(found, 5s)) << "not put back as its parent ended";
    // It sleeps meanwhile, though it reads nothing.
    pid_t program = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        std::string comm;
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            getsid(std::stoi(name)) == getsid(job.pid()) &&
            std::getline(std::ifstream(entry.path() / "comm"), comm) && comm == "phonebook")
            program = std::stoi(name);
    }
    const long before = cpu_ticks(program);
    EXPECT_TRUE(job.wait_for_settings(waiting_for_key, 5s)) << "not waiting again";
    EXPECT_LT((cpu_ticks(program) - before) * 1000 / sysconf(_SC_CLK_TCK), 100)
        << "ms of processor time before it waits again";
    EXPECT_EQ(count_prompts(job), 1);
    job.type("x");
    EXPECT_TRUE(job.wait_for_screen(prompt + "\r\n", 5s)) << job.screen();
    EXPECT_TRUE(job.wait_for_settings(found, 5s)) << "not put back after the key";
}

// A Ctrl-Z (SIGTSTP) noted just before the program stops its job in the
// background (SIGTTIN; strace sends it at the program's kill) is spent by
// that stop: after fg the program waits, and does not stop again.
TEST(Stop, TstpBeforeTtinSpentByIt)
{
    REQUIRE_STRACE();
    const TemporaryDirectory directory;
    const std::string script = (directory.path() / "traced").string();
    ASSERT_TRUE(
        write_traced(script, "-D -o /dev/null -e trace=kill -e inject=kill:signal=SIGTSTP:when=1"));
    JobSetup setup;
    setup.start = JobSetup::Start::background;
    TerminalJob job(script, setup);
    const JobEvent stop = job.wait_for_event(5s);
    ASSERT_EQ(stop.kind, JobEvent::Kind::stopped) << job.screen();
    EXPECT_EQ(stop.value, SIGTTIN);
    job.resume_in_foreground();
    ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 5s)) << "not waiting after fg";
    EXPECT_EQ(job.wait_for_event(300ms).kind, JobEvent::Kind::none) << "stopped again";
    a_key_ends_the_wait(job);
}
