// The manual pages as a Linux user gets them: installed by cmake --install
// in a prefix, read with man.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builds.h"
#include "terminal.h"

namespace fs = std::filesystem;

namespace {

// What man shows, as a reader at an 80-column terminal sees it, with troff's
// warnings on standard error. Only the locale and MANPATH that a case names
// reach man; what the tester has set for man is left out.
Outcome man(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    std::map<std::string, std::string> settings = {
        {"LANG", ""},
        {"LANGUAGE", ""},
        {"LC_ALL", ""},
        {"LC_CTYPE", ""},
        {"LC_MESSAGES", ""},
        {"MANOPT", ""},
        {"MANPATH", ""},
        {"MANWIDTH", "80"},
        {"MANPAGER", "cat"},
        {"PAGER", "cat"},
        {"MAN_KEEP_FORMATTING", ""},
        // man-db's sandbox fails in some containers; the page is the same.
        {"MAN_DISABLE_SECCOMP", "1"}};
    for (const std::string& entry : env)
        settings[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    Options options;
    for (const auto& [name, value] : settings)
        options.env.push_back(name + "=" + value);
    std::vector<std::string> command = {PHONEBOOK_MAN, "--warnings"};
    command.insert(command.end(), args.begin(), args.end());
    return run(command, options, 30s);
}

#define REQUIRE_MAN()                                                                          \
    do {                                                                                       \
        if (std::string(PHONEBOOK_MAN).empty())                                                \
            GTEST_SKIP() << "NOT RUN: man was not found when this was built (Debian: man-db)"; \
    } while (false)

#define REQUIRE_TRANSLATED_MANUAL()                                                            \
    do {                                                                                       \
        if (!PHONEBOOK_MANUAL_TRANSLATED)                                                      \
            GTEST_SKIP() << "NOT RUN: po4a was not found when this was built (Debian: po4a), " \
                            "so there is no translated manual";                                \
    } while (false)

// Each heading of the English page, as man sets it on a line of its own.
const char* const sections[] = {"NAME",        "SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "FILES",
                                "EXIT STATUS", "EXAMPLES", "SEE ALSO",    "CAVEATS"};
// The same headings in the Chinese page, NAME kept as man-db's whatis reads it.
const char* const chinese_sections[] = {"NAME",     "概要", "描述",     "环境变量", "文件",
                                        "退出状态", "示例", "另请参阅", "注意事项"};

bool has_line(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The text with the lines of each paragraph joined again as Chinese is,
// without a space: what man broke between two characters reads whole.
std::string unwrapped(const std::string& text)
{
    std::string joined;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n' && at + 1 < text.size() && text[at + 1] == ' ') {
            while (at + 1 < text.size() && text[at + 1] == ' ')
                ++at;
        } else {
            joined += text[at];
        }
    }
    return joined;
}

// The pages as installed by cmake --install into a prefix of the suite's own.
class Manual : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        prefix_ = std::make_unique<TemporaryDirectory>();
        install_ = install_into(prefix_->path());
    }
    static void TearDownTestSuite() { prefix_.reset(); }

    void SetUp() override
    {
        ASSERT_FALSE(prefix_->path().empty());
        ASSERT_EQ(install_.exit_code, 0) << install_.out << install_.err;
    }

    static fs::path man_dir() { return prefix_->path() / "share/man"; }

    static std::unique_ptr<TemporaryDirectory> prefix_;
    static Outcome install_;
};

std::unique_ptr<TemporaryDirectory> Manual::prefix_;
Outcome Manual::install_;

// In the C locale too: the English page keeps to characters that every
// terminal shows, so troff has nothing to warn about.
TEST_F(Manual, EnglishHasEverySection)
{
    REQUIRE_MAN();
    const fs::path page = man_dir() / "man1/phonebook.1";
    ASSERT_TRUE(fs::is_regular_file(page)) << page;
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        if (std::string(locale) != "C" && !locale_installed(locale))
            continue;
        const Outcome shown = man({"-l", page.string()}, {std::string("LC_ALL=") + locale});
        ASSERT_FALSE(shown.timed_out);
        EXPECT_EQ(shown.exit_code, 0);
        EXPECT_EQ(shown.err, "");
        for (const char* section : sections)
            EXPECT_TRUE(has_line(shown.out, section)) << section << " missing in:\n" << shown.out;
        EXPECT_NE(shown.out.find("iconv -f GBK -t UTF-8"), std::string::npos) << shown.out;
    }
}

// The translated page reads as Chinese, with lines that troff could break
// between Chinese characters.
TEST_F(Manual, ChinesePageIsInChinese)
{
    REQUIRE_MAN();
    REQUIRE_TRANSLATED_MANUAL();
    REQUIRE_LOCALE("zh_CN.UTF-8");
    const fs::path page = man_dir() / "zh_CN/man1/phonebook.1";
    ASSERT_TRUE(fs::is_regular_file(page)) << page;
    const Outcome shown = man({"-l", page.string()}, {"LC_ALL=zh_CN.UTF-8"});
    ASSERT_FALSE(shown.timed_out);
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_EQ(shown.err, "");
    for (const char* section : chinese_sections)
        EXPECT_TRUE(has_line(shown.out, section)) << section << " missing in:\n" << shown.out;
    for (const char* text : {"请按任意键继续. . . ", "遍历并输出所有元素...", "等待按键"})
        EXPECT_NE(unwrapped(shown.out).find(text), std::string::npos) << text << " missing";
}

// "man phonebook" finds the page of the reader's language in the prefix.
TEST_F(Manual, ManShowsTheReadersPage)
{
    REQUIRE_MAN();
    const struct {
        const char* lang;
        const char* heading;
        bool translated;
    } readers[] = {{"C.UTF-8", "DESCRIPTION", false},
                   {"zh_CN.UTF-8", "描述", true},
                   {"zh_CN.GBK", "描述", true}};
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.lang);
        if (!locale_installed(reader.lang) || (reader.translated && !PHONEBOOK_MANUAL_TRANSLATED))
            continue;  // said by the tests above
        const Outcome shown = man(
            {"phonebook"}, {std::string("LANG=") + reader.lang, "MANPATH=" + man_dir().string()});
        ASSERT_FALSE(shown.timed_out);
        EXPECT_EQ(shown.exit_code, 0) << shown.err;
        // A GBK reader gets the page in GBK.
        const std::string heading = std::string(reader.lang) == "zh_CN.GBK"
                                        ? to_gbk(reader.heading)
                                        : std::string(reader.heading);
        EXPECT_TRUE(has_line(shown.out, heading)) << shown.out.substr(0, 400);
    }
}

}  // namespace
