// The listing as a person at a terminal reads it: in the terminal's own
// encoding, while a file or a pipe gets the GBK bytes as they are.

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "builds.h"
#include "display.h"
#include "terminal.h"

namespace {

struct Shown {
    const char* locale;
    bool as_gbk;  // the bytes as they are, or else UTF-8
};

void PrintTo(const Shown& shown, std::ostream* os)
{
    *os << shown.locale;
}

std::string test_name(const testing::TestParamInfo<Shown>& info)
{
    std::string name;
    for (const char* c = info.param.locale; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

const Shown locales[] = {
    {"C.UTF-8", false},
    {"zh_CN.UTF-8", false},
    {"zh_CN.GBK", true},
    {"C", false},  // plain ASCII, which cannot hold the text
};

// The program's standard output on the terminal, as the person sees it.
class AtTerminal : public testing::TestWithParam<Shown> {};

TEST_P(AtTerminal, ShowsTheListingInTheTerminalsEncoding)
{
    REQUIRE_LOCALE(GetParam().locale);
    JobSetup setup;
    setup.env = {std::string("LC_ALL=") + GetParam().locale};
    TerminalJob job(PHONEBOOK_PROGRAM, setup);
    const std::string expected =
        GetParam().as_gbk ? expected_listing("\r\n") : listing_as_read("\r\n");
    ASSERT_TRUE(job.wait_for_settings([](const termios& t) { return !(t.c_lflag & ECHO); }, 5s))
        << "not waiting: " << job.screen();
    job.wait_for_screen(expected, 1s);
    EXPECT_EQ(job.screen().substr(0, expected.size()), expected);
    job.type("x");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);
}

INSTANTIATE_TEST_SUITE_P(Display, AtTerminal, testing::ValuesIn(locales), test_name);

// A pipe gets the bytes as they are, though the person at the terminal
// (standard input) reads UTF-8.
TEST(Display, PipeGetsTheBytesAsTheyAre)
{
    JobSetup setup;
    setup.out = JobSetup::Output::pipe;
    setup.env = {"LC_ALL=C.UTF-8"};
    TerminalJob job(PHONEBOOK_PROGRAM, setup);
    ASSERT_TRUE(job.wait_for_settings([](const termios& t) { return !(t.c_lflag & ECHO); }, 5s))
        << "not waiting: " << job.screen();
    job.type("x");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(job.piped_output(), expected_listing());
}

// The buffer itself, on a pipe of the test's, in the locale that the case
// sets: the test's own environment and locale are put back after it.
class Buffer : public testing::TestWithParam<Shown> {
protected:
    void SetUp() override
    {
        if (const char* all = std::getenv("LC_ALL"))
            found_ = all;
        ASSERT_EQ(pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
    }

    void TearDown() override
    {
        if (found_.empty())
            unsetenv("LC_ALL");
        else
            setenv("LC_ALL", found_.c_str(), 1);
        std::setlocale(LC_CTYPE, "C");
        close(fds_[0]);
        close(fds_[1]);
    }

    std::unique_ptr<std::streambuf> buffer(const char* locale)
    {
        setenv("LC_ALL", locale, 1);
        return display_buffer(fds_[1]);
    }

    // Fills the pipe until it takes no more; returns how much it holds.
    size_t fill()
    {
        const std::string block(4096, '.');
        size_t held = 0;
        for (size_t size = block.size(); size > 0; size /= 2) {
            ssize_t wrote;
            while ((wrote = write(fds_[1], block.data(), size)) > 0)
                held += static_cast<size_t>(wrote);
        }
        return held;
    }

    // Reads `size` bytes, taking up to `bound` for them.
    std::string drain(size_t size, Bound bound)
    {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (bytes.size() < size && std::chrono::steady_clock::now() < deadline) {
            pollfd input = {fds_[0], POLLIN, 0};
            char chunk[4096];
            if (poll(&input, 1, 10) > 0) {
                const ssize_t got = read(fds_[0], chunk, sizeof chunk);
                if (got > 0)
                    bytes.append(chunk, static_cast<size_t>(got));
            }
        }
        return bytes;
    }

    std::string written()
    {
        std::string bytes(4096, '\0');
        const ssize_t got = read(fds_[0], bytes.data(), bytes.size());
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return bytes;
    }

private:
    std::string found_;
    int fds_[2] = {-1, -1};
};

// A flush that falls inside a two-byte character: the character waits for
// the rest, and is shown whole.
TEST_P(Buffer, KeepsACharacterThatAFlushWouldCut)
{
    REQUIRE_LOCALE(GetParam().locale);
    auto display = buffer(GetParam().locale);
    std::ostream out(display.get());
    out << "\xB3\xB1\xD1" << std::flush;  // 潮 and the first byte of 砚
    const std::string first = written();
    out << "\xE2\n" << std::flush;
    const std::string whole = first + written();
    EXPECT_TRUE(out.good());
    EXPECT_EQ(whole, GetParam().as_gbk ? std::string("\xB3\xB1\xD1\xE2\n") : "潮砚\n");
    if (!GetParam().as_gbk) {
        EXPECT_EQ(first, "潮");
    }
}

// Bytes that are not GBK are never lost: they go out as they are, a
// character cut at the very end too.
TEST_P(Buffer, PassesBytesThatAreNotGbkAsTheyAre)
{
    REQUIRE_LOCALE(GetParam().locale);
    {
        auto display = buffer(GetParam().locale);
        std::ostream out(display.get());
        // 潮, a byte that is not GBK, a line end; then a character cut at the end.
        out << "\xB3\xB1\xFF\n" << std::flush << "c\xB3";
    }
    EXPECT_EQ(written(), GetParam().as_gbk ? std::string("\xB3\xB1\xFF\nc\xB3") : "潮\xFF\nc\xB3");
}

// An output that another program left non-blocking, and that is full for a
// while (a terminal stopped with Ctrl-S): the text waits for room and is
// shown once, whole, rather than failing.
TEST_P(Buffer, WaitsForRoomWhereTheOutputIsNonBlocking)
{
    REQUIRE_LOCALE(GetParam().locale);
    auto display = buffer(GetParam().locale);
    std::ostream out(display.get());
    const std::string expected = GetParam().as_gbk ? std::string("\xB3\xB1\xD1\xE2\n") : "潮砚\n";
    const size_t held = fill();
    std::string drained;
    std::thread reader([&] {
        std::this_thread::sleep_for(100ms);
        drained = drain(held + expected.size(), 5s);
    });
    out << "\xB3\xB1\xD1\xE2\n" << std::flush;
    reader.join();
    EXPECT_TRUE(out.good());
    EXPECT_EQ(drained.size() > held ? drained.substr(held) : "", expected);
    display.reset();
    EXPECT_EQ(written(), "") << "written again at the end";
}

INSTANTIATE_TEST_SUITE_P(Display, Buffer, testing::ValuesIn(locales), test_name);

// A write that fails makes the stream fail, so that the program can say so.
TEST(Display, FailedWriteFailsTheStream)
{
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    {
        auto display = display_buffer(full);
        std::ostream out(display.get());
        out << "\xB3\xB1\xD1\xE2\n" << std::flush;
        EXPECT_TRUE(out.bad());
    }
    close(full);
}

}  // namespace
