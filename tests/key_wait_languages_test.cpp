// The prompt of the wait for a key in the reader's language, and in the
// terminal's character set.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builds.h"
#include "key_wait.h"
#include "terminal.h"

namespace {

// The prompt speaks the reader's language, in the terminal's character set,
// as a localised Windows' "pause" does; the C locale and any locale without a
// translation get English.
struct Language {
    const char* name;
    std::vector<std::string> env;  // the locale, "LC_...=name"
    std::string prompt;
    int open_files = 0;  // the most descriptors it may have open (0: no limit of the case's)
};

void PrintTo(const Language& language, std::ostream* os)
{
    *os << language.name;
}

const std::string& simplified = simplified_prompt;
const std::string& traditional = traditional_prompt;

// Runs `program` in the locale `env` sets, with at most `open_files`
// descriptors open where that is not 0, and expects `wanted` as its prompt.
void expect_prompt(const std::string& program, const std::vector<std::string>& env,
                   const std::string& wanted, int open_files = 0)
{
    JobSetup setup;
    setup.env = env;
    setup.open_files = open_files;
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

TEST_P(PromptIn, Locale)
{
    for (const std::string& setting : GetParam().env) {
        if (setting.rfind("LC_", 0) == 0)
            REQUIRE_LOCALE(setting.substr(setting.find('=') + 1));
    }
    REQUIRE_TRANSLATIONS(GetParam().prompt);
    int open_files = GetParam().open_files;
#ifdef __SANITIZE_ADDRESS__
    // And the two of the pipe through which the sanitizers' runtime looks
    // at whether memory can be read.
    if (open_files > 0)
        open_files += 2;
#endif
    expect_prompt(PHONEBOOK_PROGRAM, GetParam().env, GetParam().prompt, open_files);
}

INSTANTIATE_TEST_SUITE_P(
    , PromptIn,
    testing::Values(
        Language{"ZhCnUtf8", {"LC_ALL=zh_CN.UTF-8"}, simplified},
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
        Language{"ZhAtAnAsciiTerminal", {"LC_CTYPE=C", "LC_MESSAGES=zh_CN.UTF-8"}, simplified},
        // ulimit -n 4: one descriptor free beside the standard
        // three, for the catalog and then for the terminal.
        Language{"ZhCnUtf8OneFdFree", {"LC_ALL=zh_CN.UTF-8"}, simplified, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// A copy installed in a prefix of its own finds its translations there.
TEST(Installed, PromptFindsItsCatalogs)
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

}  // namespace
