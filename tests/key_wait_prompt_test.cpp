// Where the prompt of the wait for a key goes, and the wait after output
// that failed.

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "builds.h"
#include "key_wait.h"
#include "terminal.h"

namespace {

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

}  // namespace
