// Where the prompt of the wait for a key goes, and the wait after output
// that failed.

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "builds.h"
#include "key_wait.h"
#include "terminal.h"

namespace {

// Output that failed is said before the prompt, and the wait still comes.
TEST(Wait, AfterFailedOutputExits1)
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

// Standard error on a terminal of its own, not the controlling one: the
// prompt and its line end go there, and the listing stays on the
// controlling terminal, where the key is typed.
TEST(Prompt, ToStandardErrorsTerminal)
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

// Standard error another terminal that another process keeps writing to:
// where that process fills it and waits for room, holding the terminal, the
// prompt's write waits for no one, and Ctrl-C ends the program at once, or a
// key does: it is taken, and the terminal put back, while the other still
// holds the terminal; the line end it owes then waits for room, which the
// other leaves once it is done. The prompt's write is held back (by strace,
// a third of a second at each write) until the other has filled the
// terminal.
TEST(Prompt, ToATerminalKeptBusy)
{
    REQUIRE_STRACE();
    const TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    const std::string held_back = (directory.path() / "held_back").string();
    ASSERT_TRUE(write_traced(held_back,
                             "-o /dev/null -e trace=write -e "
                             "inject=write:delay_enter=300000"));
    JobSetup setup;
    setup.err = JobSetup::Output::other_terminal;
    setup.other_flooded = true;
    for (const bool by_key : {false, true}) {
        SCOPED_TRACE(by_key ? "a key" : "Ctrl-C");
        TerminalJob job(held_back, setup);
        bool waiting = false;
        for (int n = 0; n < 100 && !waiting; ++n) {
            job.drain_other(50ms);  // room for the prompt, until the program waits
            waiting = waiting_for_key(job.settings());
        }
        ASSERT_TRUE(waiting) << job.screen();
        std::this_thread::sleep_for(100ms);  // the other fills the terminal, and waits
        job.type(by_key ? "x" : "\x03");
        if (by_key) {
            bool put_back = false;
            const auto deadline = std::chrono::steady_clock::now() + Bound(5s);
            while (!put_back && std::chrono::steady_clock::now() < deadline) {
                job.drain_other(50ms);
                put_back = same_settings(job.settings(), job.initial_settings());
            }
            ASSERT_TRUE(put_back) << "the key not taken while the other held the terminal";
            job.end_flood();
        }
        // Each of the program's writes is held back a third of a second, on a
        // loaded machine longer: its end is waited for up to seconds, with
        // room for the line end after a key. Nothing drains the other
        // terminal after Ctrl-C, nor ends the flood: a write that waited for
        // room would never end.
        JobEvent end;
        const auto deadline = std::chrono::steady_clock::now() + Bound(5s);
        while (end.kind == JobEvent::Kind::none && std::chrono::steady_clock::now() < deadline) {
            if (by_key)
                job.drain_other(50ms);
            end = job.wait_for_event(50ms);
        }
        EXPECT_EQ(end.kind, by_key ? JobEvent::Kind::exited : JobEvent::Kind::killed);
        EXPECT_EQ(end.value, by_key ? 0 : SIGINT);
    }
}

// A write that says EAGAIN or EINTR, though the terminal had room (by
// strace, every other write of the program's to its terminal refused so,
// and none of the sanitizers' runtime's): nothing of the
// listing or the prompt is lost, and nothing is shown twice.
TEST(Prompt, WholeThroughRefusedWrites)
{
    REQUIRE_STRACE();
    const TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    const std::string refusing = (directory.path() / "refusing").string();
    for (const char* error : {"EAGAIN", "EINTR"}) {
        SCOPED_TRACE(error);
        ASSERT_TRUE(write_traced(refusing, std::string("-o /dev/null -P \"$(tty)\" -e trace=write "
                                                       "-e inject=write:error=") +
                                               error + ":when=1+2"));
        TerminalJob job(refusing);
        ASSERT_TRUE(job.wait_for_settings(waiting_for_key, 10s)) << job.screen();
        job.wait_for_screen(listing_as_read("\r\n") + prompt, 5s);
        EXPECT_EQ(job.screen(), listing_as_read("\r\n") + prompt);
        job.type("x");
        const JobEvent end = job.wait_for_event(5s);
        EXPECT_EQ(end.kind, JobEvent::Kind::exited);
        EXPECT_EQ(end.value, 0);
        EXPECT_EQ(job.screen(), listing_as_read("\r\n") + prompt + "\r\n");
    }
}

// A write that takes only the first part of the prompt (by strace, whose
// success injected writes nothing: those 10 bytes never show): the rest is
// written after it, not dropped. Which of the program's writes is the
// prompt's is counted first in a run traced alone.
TEST(Prompt, RestAfterAPartialWrite)
{
    REQUIRE_STRACE();
    const TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    const std::string traced = (directory.path() / "traced").string();
    const std::string writes = (directory.path() / "writes").string();
    JobSetup setup;
    setup.out = JobSetup::Output::pipe;
    ASSERT_TRUE(write_traced(traced, "-o " + shell_quoted(writes) + " -e trace=write"));
    {
        TerminalJob job(traced, setup);
        ASSERT_TRUE(job.wait_for_screen(prompt, 10s)) << job.screen();
        job.type("x");
        ASSERT_EQ(job.wait_for_event(10s).kind, JobEvent::Kind::exited);
    }
    int prompts_write = 0;
    std::ifstream log(writes);
    std::string line;
    // One line a write; a signal's line ("--- SIG...") is none.
    for (int n = 0; prompts_write == 0 && std::getline(log, line);) {
        if (line.rfind("write(", 0) != 0)
            continue;
        ++n;
        if (line.find(prompt.substr(0, 9)) != std::string::npos)
            prompts_write = n;
    }
    ASSERT_GT(prompts_write, 0) << "no write of the prompt traced";
    ASSERT_TRUE(write_traced(traced, "-o /dev/null -e trace=write -e inject=write:retval=10:when=" +
                                         std::to_string(prompts_write)));
    TerminalJob job(traced, setup);
    EXPECT_TRUE(job.wait_for_screen(prompt.substr(10), 10s)) << job.screen();
    job.type("x");
    const JobEvent end = job.wait_for_event(10s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);
    EXPECT_EQ(job.screen(), prompt.substr(10) + "\r\n");
}

// A SIGPIPE sent to the program (kill) as the wait runs, just before the
// prompt's write to a pipe whose reader has gone: the write's own SIGPIPE
// falls together with it, and it ends the program, where one that the write
// raised alone is dropped (Job.Ends/PromptNobodyReads). strace sends it as
// the program looks at what is pending, before the write; one that comes
// between that look and the write cannot be told from the write's own.
TEST(Prompt, PipeSentJustBeforeWrite)
{
    REQUIRE_STRACE();
    const TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    const std::string sent = (directory.path() / "sent").string();
    ASSERT_TRUE(write_traced(sent,
                             "-o /dev/null -e trace=rt_sigpending -e "
                             "inject=rt_sigpending:signal=SIGPIPE:when=1"));
    JobSetup setup;
    setup.err = JobSetup::Output::broken_pipe;
    TerminalJob job(sent, setup);
    const JobEvent end = job.wait_for_event(10s);
    EXPECT_EQ(end.kind, JobEvent::Kind::killed) << "the SIGPIPE sent was dropped";
    EXPECT_EQ(end.value, SIGPIPE);
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
}

}  // namespace
