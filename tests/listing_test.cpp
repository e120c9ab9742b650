// What the program writes, and how it ends.

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builds.h"

namespace {

// The listing, then what the wait for a key writes there, and nothing else.
void expect_listing(const Options& options, const Outcome& outcome)
{
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, expected_listing(this_build().line_end) + pause_output(options));
    EXPECT_EQ(outcome.err, "");
}

struct Invocation {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
};

void PrintTo(const Invocation& invocation, std::ostream* os)
{
    *os << invocation.name;
}

const Invocation invocations[] = {
    {"Bare", {}, {}},
    {"Arguments", {"--help", "-v", "\xB3\xB1\xD1\xE2", "", "two words"}, {}},
    {"GbkLocale", {}, {"LANG=zh_CN.GBK", "LC_ALL=zh_CN.GBK"}},
    {"Utf8Locale", {}, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}},
    {"NoLocale", {}, {"LANG=", "LC_ALL=", "LC_CTYPE="}},
};

class SameListing : public testing::TestWithParam<Invocation> {};

TEST_P(SameListing, With)
{
    Options options;
    options.args = GetParam().args;
    options.env = GetParam().env;
    expect_listing(options, this_build().run(options));
}

INSTANTIATE_TEST_SUITE_P(, SameListing, testing::ValuesIn(invocations),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard output that cannot take the listing: a failure, said on standard
// error, never a crash or a hang.
class BadOutput : public testing::TestWithParam<Unwritable> {};

TEST_P(BadOutput, FailsInOneLine)
{
    if (const char* why = unavailable(GetParam().out))
        GTEST_SKIP() << "NOT RUN: " << why;
    Options options;
    options.out = GetParam().out;
    options.env = {"LC_ALL=C"};  // the message in English, whatever the tester's locale
    const Outcome outcome = this_build().run(options);

    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    ASSERT_FALSE(outcome.err.empty());
    EXPECT_EQ(outcome.err.back(), '\n');
    EXPECT_NE(outcome.err.find("standard output"), std::string::npos) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(, BadOutput, testing::ValuesIn(unwritable_outputs()),
                         [](const auto& info) { return std::string(info.param.name); });

// An output that keeps every write apart shows where the flushes fall: the
// whole book and the first looked-up line go out together, then each further
// looked-up line on its own. After them come the pause's own writes, if any.
TEST(Listing, FlushesAfterEachLookedUpLine)
{
    Options options;
    options.out = Stream::packets();
    const Outcome outcome = this_build().run(options);
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 0);

    const std::string line_end = this_build().line_end;
    const std::string after = pause_output(options);
    EXPECT_EQ(outcome.out, expected_listing(line_end) + after);
    ASSERT_GE(outcome.writes.size(), 3u) << outcome.out;
    const std::vector<size_t> listing(outcome.writes.begin(), outcome.writes.begin() + 3);
    const std::vector<size_t> flushed =
        line_end == "\n" ? std::vector<size_t>{117, 13, 17} : std::vector<size_t>{123, 14, 18};
    EXPECT_EQ(listing, flushed);
    EXPECT_EQ(std::accumulate(outcome.writes.begin() + 3, outcome.writes.end(), size_t{0}),
              after.size());
}

}  // namespace
