// The wait for a key at the end of the run, on POSIX: no wait without a
// terminal; in a terminal, one whole key, and the terminal left as found.

#include <csignal>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "builds.h"
#include "terminal.h"

namespace {

const std::string prompt = "Press any key to continue . . . ";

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
        const Outcome outcome = posix_build().run(options);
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

TEST(InTerminal, ShowsListingAndPromptThenWaitsForOneKey)
{
    TerminalJob job(PHONEBOOK_PROGRAM);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    EXPECT_EQ(job.screen(), expected_listing("\r\n") + prompt);
    EXPECT_TRUE(waiting_for_key(job.settings()));
    EXPECT_EQ(job.wait_for_event(300ms).kind, JobEvent::Kind::none) << "did not wait";

    job.type("x");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);
    EXPECT_EQ(after_prompt(job), "\r\n");
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
}

// Keys that send several bytes are taken whole: nothing of them is echoed or
// left for the shell to read after the program.
struct Key {
    const char* name;
    std::string bytes;
};

void PrintTo(const Key& key, std::ostream* os)
{
    *os << key.name;
}

class TakesWholeKey : public testing::TestWithParam<Key> {};

TEST_P(TakesWholeKey, LeavingNothingUnread)
{
    TerminalJob job(PHONEBOOK_PROGRAM);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    job.type(GetParam().bytes);
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);
    EXPECT_EQ(job.unread_input(), 0);
    EXPECT_EQ(after_prompt(job), "\r\n");
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
}

INSTANTIATE_TEST_SUITE_P(InTerminal, TakesWholeKey,
                         testing::Values(Key{"Enter", "\r"}, Key{"ArrowUp", "\x1b[A"},
                                         Key{"F5", "\x1b[15~"},
                                         Key{"Utf8Character", "\xE6\xBD\xAE"},
                                         Key{"GbkCharacter", "\xB3\xB1"}),
                         [](const auto& info) { return std::string(info.param.name); });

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

class EndedWhileWaiting : public testing::TestWithParam<Ending> {};

TEST_P(EndedWhileWaiting, RestoresTerminalAndEndsBySignal)
{
    const Ending& ending = GetParam();
    TerminalJob job(PHONEBOOK_PROGRAM);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    if (ending.keys.empty())
        job.send(ending.signal);
    else
        job.type(ending.keys);
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::killed);
    EXPECT_EQ(end.value, ending.signal);
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
}

INSTANTIATE_TEST_SUITE_P(InTerminal, EndedWhileWaiting,
                         testing::Values(Ending{"CtrlC", "\x03", SIGINT},
                                         Ending{"CtrlBackslash", "\x1c", SIGQUIT},
                                         Ending{"Terminate", "", SIGTERM},
                                         Ending{"HangUp", "", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InTerminal, CtrlZRestoresTerminalWhileStoppedAndResumedWaitGoesOn)
{
    TerminalJob job(PHONEBOOK_PROGRAM);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();

    job.type("\x1a");
    const JobEvent stop = job.wait_for_event(5s);
    ASSERT_EQ(stop.kind, JobEvent::Kind::stopped);
    EXPECT_EQ(stop.value, SIGTSTP);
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

// Output that failed is said before the prompt, and the wait still comes.
TEST(InTerminal, WaitsAfterFailedOutputAndEndsWithStatusOne)
{
    TerminalJob job(PHONEBOOK_PROGRAM, TerminalJob::Output::full);
    ASSERT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    EXPECT_NE(job.screen().find("standard output\r\n"), std::string::npos) << job.screen();
    job.type("x");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 1);
}

// A terminal that goes away mid-wait ends the wait, and the run goes on to
// its end. (It is no controlling terminal here, so no hang-up signal comes.)
TEST(InTerminal, VanishedTerminalEndsTheWait)
{
    const Pty pty = open_pty();
    Options options;
    options.in = Stream::of(pty.slave);
    Process program({PHONEBOOK_PROGRAM}, options);
    close(pty.slave);
    ASSERT_TRUE(program.wait_for_err(prompt, 5s));
    close(pty.master);
    const Outcome outcome = program.finish(5s);
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, expected_listing());
}

}  // namespace
