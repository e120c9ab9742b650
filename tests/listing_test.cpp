// What the program writes, and how it ends, for each build.

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "builds.h"

namespace {

const std::vector<Build>& builds()
{
    static const std::vector<Build> all = {posix_build(), windows_build()};
    return all;
}

// A test run on each build, with a case of its own; skipped for a build that
// cannot run here.
template <typename Case>
class EachBuild : public testing::TestWithParam<std::tuple<Build, Case>> {
protected:
    void SetUp() override
    {
        if (!build().missing.empty())
            GTEST_SKIP() << build().name << " build not run: " << build().missing;
    }
    const Build& build() const { return std::get<0>(this->GetParam()); }
    const Case& scenario() const { return std::get<1>(this->GetParam()); }
};

// Names a test of EachBuild: Posix_Bare, Windows_Full, ...
const auto build_and_case_name = [](const auto& info) {
    return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
};

// The listing, then nothing on POSIX, or the command processor's pause prompt
// on Windows, whose words depend on its language.
void expect_listing(const Build& build, const Outcome& outcome)
{
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 0);
    const std::string listing = expected_listing(build.line_end);
    ASSERT_GE(outcome.out.size(), listing.size()) << outcome.out;
    EXPECT_EQ(outcome.out.substr(0, listing.size()), listing);
    const std::string after = outcome.out.substr(listing.size());
    if (build.line_end == "\n")
        EXPECT_EQ(after, "");
    else
        EXPECT_NE(after, "") << "no pause prompt after the listing";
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

using ArgumentsAndEnvironment = EachBuild<Invocation>;

TEST_P(ArgumentsAndEnvironment, ChangeNothing)
{
    Options options;
    options.args = scenario().args;
    options.env = scenario().env;
    expect_listing(build(), build().run(options));
}

INSTANTIATE_TEST_SUITE_P(Listing, ArgumentsAndEnvironment,
                         testing::Combine(testing::ValuesIn(builds()),
                                          testing::ValuesIn(invocations)),
                         build_and_case_name);

// Standard output that cannot take the listing: a failure, said on standard
// error, never a crash or a hang.
struct Unwritable {
    const char* name;
    Stream out;
};

void PrintTo(const Unwritable& unwritable, std::ostream* os)
{
    *os << unwritable.name;
}

using UnwritableOutput = EachBuild<Unwritable>;

TEST_P(UnwritableOutput, EndsWithOneLineOnStandardErrorAndStatusOne)
{
    Options options;
    options.out = scenario().out;
    const Outcome outcome = build().run(options);

    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(outcome.err.back(), '\n');
    EXPECT_NE(outcome.err.find("standard output"), std::string::npos) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Listing, UnwritableOutput,
                         testing::Combine(testing::ValuesIn(builds()),
                                          testing::Values(Unwritable{"Full", Stream::full()},
                                                          Unwritable{"Closed", Stream::closed()})),
                         build_and_case_name);

// A socket of packets keeps every write apart, so it shows where the
// flushes fall: the whole book and the first looked-up line go out together,
// then each further looked-up line on its own.
TEST(Listing, FlushesAfterEachLookedUpLine)
{
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets), 0);
    Options options;
    options.out = Stream::of(sockets[1]);
    const Outcome outcome = posix_build().run(options);
    close(sockets[1]);
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 0);

    std::vector<size_t> writes;
    std::string written;
    char packet[4096];
    ssize_t got;
    while ((got = recv(sockets[0], packet, sizeof packet, MSG_DONTWAIT)) > 0) {
        writes.push_back(static_cast<size_t>(got));
        written.append(packet, static_cast<size_t>(got));
    }
    close(sockets[0]);
    EXPECT_EQ(written, expected_listing());
    EXPECT_EQ(writes, (std::vector<size_t>{117, 13, 17}));
}

}  // namespace
