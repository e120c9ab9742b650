// The key that ends the wait is one whole key, however many bytes it sends
// and however they come: nothing of it is echoed or left for the shell.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "key_wait.h"
#include "terminal.h"

namespace {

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

class WholeKey : public testing::TestWithParam<Key> {};

TEST_P(WholeKey, Read)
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
    long woken = proc ? wake_ups(job.pid()) : 0;
    const long woken_before = woken;
    // The processor time and the wake-ups so far, sampled while the program
    // waits (the exit left out, where a sanitizer's check for leaks takes
    // tens of milliseconds).
    const auto sample = [&] {
        if (proc) {
            ticks = std::max(ticks, cpu_ticks(job.pid()));
            woken = std::max(woken, wake_ups(job.pid()));
        }
    };
    for (size_t n = 0; n < key.pieces.size(); ++n) {
        if (n > 0) {
            ASSERT_EQ(job.wait_for_event(key.gap).kind, JobEvent::Kind::none)
                << "ended before piece " << n << " of the key";
            sample();  // while the rest of the key is awaited
        }
        job.type(key.pieces[n]);
    }
    // Until the wait puts the terminal back: how long it takes, and what the
    // program used meanwhile.
    const auto typed = std::chrono::steady_clock::now();
    EXPECT_TRUE(job.wait_for_settings(
        [&](const termios& t) {
            if (same_settings(t, job.initial_settings()))
                return true;
            sample();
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
    // A wait that wakes for each byte and once at the deadline: a few dozen
    // at most, where one that spins until the deadline wakes a thousand times.
    EXPECT_LT(woken - woken_before, 50) << "wake-ups from the key to the end of the wait";
    const JobEvent end = job.wait_for_event(2s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);
    EXPECT_EQ(job.unread_input(), 0);
    EXPECT_EQ(after_prompt(job), "\r\n");
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
}

INSTANTIATE_TEST_SUITE_P(
    , WholeKey,
    testing::Values(Key{"Enter", {"\r"}}, Key{"Escape", {"\x1b"}}, Key{"ArrowUp", {"\x1b[A"}},
                    Key{"ArrowUpInPieces", {"\x1b", "[A"}},
                    // As over a slow ssh or serial link.
                    Key{"ArrowUpSplitBy200ms", {"\x1b", "[A"}, 200ms}, Key{"F5", {"\x1b[15~"}},
                    Key{"F1", {"\x1bOP"}}, Key{"AltX", {"\x1bx"}},
                    Key{"AltArrowUp", {"\x1b\x1b[A"}},
                    // The Linux console's F1; Shift-F1 as SS3 with parameters; a mouse
                    // click where mouse reporting was left on (X10: three bytes after M).
                    Key{"LinuxConsoleF1", {"\x1b[[A"}}, Key{"Ss3ShiftF1", {"\x1bO2P"}},
                    Key{"Ss3ShiftF1TwoParams", {"\x1bO1;2P"}}, Key{"X10MouseReport", {"\x1b[M !!"}},
                    Key{"Utf8InPieces", {"\xE6\xBD", "\xAE"}, 15ms, "C.UTF-8"},
                    // A terminal whose locale cannot hold Chinese speaks UTF-8,
                    // its keys too.
                    Key{"Utf8InTheCLocale", {"\xE6\xBD", "\xAE"}, 15ms, "C"},
                    Key{"Utf8InALatin1Locale", {"\xC3", "\xA9"}, 15ms, "en_US.ISO-8859-1"},
                    Key{"GbkInPieces", {"\xB3", "\xB1"}, 15ms, "zh_CN.GBK"},
                    Key{"Gb18030InPieces", {"\x81\x30", "\x81\x30"}, 15ms, "zh_CN.GB18030"},
                    // The last lead byte of the GB character sets, and a trail byte that
                    // is a letter on its own.
                    Key{"GbkLedBy0xFE", {"\xFE", "\x50"}, 15ms, "zh_CN.GBK"},
                    Key{"Gb18030LedBy0xFE", {"\xFE", "\x50"}, 15ms, "zh_CN.GB18030"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
