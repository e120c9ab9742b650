// The program's own messages: in the reader's language, in the terminal's
// encoding, with the catalogs found wherever the program is. The write-error
// message shows them with no terminal at all: standard output is /dev/full.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builds.h"
#include "terminal.h"

namespace fs = std::filesystem;

namespace {

const std::string english = "phonebook: write error on standard output\n";
const std::string simplified = "phonebook: 写入标准输出时出错\n";
const std::string traditional = "phonebook: 寫入標準輸出時發生錯誤\n";

// Runs `command` with standard output full, in the locale `env` sets, and
// expects `message` on standard error and status 1.
void expect_message(const std::vector<std::string>& command, const std::vector<std::string>& env,
                    const std::string& message)
{
    Options options;
    options.out = Stream::full();
    options.env = env;
    for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"}) {
        const std::string unset = std::string(name) + "=";
        if (std::none_of(env.begin(), env.end(),
                         [&](const std::string& set) { return set.rfind(unset, 0) == 0; }))
            options.env.push_back(unset);  // the tester's own locale plays no part
    }
    const Outcome outcome = run(command, options, 5s);
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
    EXPECT_EQ(outcome.err, message);
}

struct Message {
    const char* name;
    std::vector<std::string> env;
    std::string text;  // as the terminal's encoding has it
};

void PrintTo(const Message& message, std::ostream* os)
{
    *os << message.name;
}

class WriteError : public testing::TestWithParam<Message> {};

TEST_P(WriteError, In)
{
    for (const std::string& setting : GetParam().env) {
        if (setting.rfind("LC_", 0) == 0)
            REQUIRE_LOCALE(setting.substr(setting.find('=') + 1));
    }
    if (!PHONEBOOK_TRANSLATED && GetParam().text != english)
        GTEST_SKIP() << "NOT RUN: this build has no translations (gettext not found)";
    expect_message({PHONEBOOK_PROGRAM}, GetParam().env, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    , WriteError,
    testing::Values(
        Message{"C", {"LC_ALL=C"}, english},
        Message{"ZhCnUtf8", {"LC_ALL=zh_CN.UTF-8"}, simplified},
        Message{"ZhCnGbk", {"LC_ALL=zh_CN.GBK"}, to_gbk(simplified)},
        Message{"Big5", {"LC_ALL=zh_TW.BIG5"}, traditional},
        Message{
            "Gb2312Traditional", {"LC_ALL=zh_CN.GB2312", "LANGUAGE=zh_TW"}, to_gbk(traditional)},
        Message{"ZhAtAnAsciiTerminal", {"LC_CTYPE=C", "LC_MESSAGES=zh_CN.UTF-8"}, simplified}),
    [](const auto& info) { return std::string(info.param.name); });

// Copies of the program in a prefix of the test's own, removed after it.
class Catalogs : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_LOCALE("zh_CN.UTF-8");
        if (!PHONEBOOK_TRANSLATED)
            GTEST_SKIP() << "NOT RUN: this build has no translations (gettext not found)";
        ASSERT_FALSE(made_.path().empty());
        prefix_ = made_.path();
    }

    // `cmake --install` into the prefix: bin/phonebook, share/locale.
    void install() { install(prefix_); }
    void install(const fs::path& prefix)
    {
        const Outcome installed = install_into(prefix);
        ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    }

    // The build tree's program and catalogs, copied to `directory`.
    void copy_build_tree(const fs::path& directory)
    {
        fs::create_directories(directory);
        fs::copy(PHONEBOOK_PROGRAM, directory / "phonebook");
        fs::copy(fs::path(PHONEBOOK_BUILD_DIR) / "locale", directory / "locale",
                 fs::copy_options::recursive);
    }

    // Writes the Traditional catalog where the Simplified one belongs.
    void foreign_catalog(const fs::path& locale)
    {
        fs::create_directories(locale / "zh_CN/LC_MESSAGES");
        fs::copy(fs::path(PHONEBOOK_BUILD_DIR) / "locale/zh_TW/LC_MESSAGES/phonebook.mo",
                 locale / "zh_CN/LC_MESSAGES/phonebook.mo", fs::copy_options::overwrite_existing);
    }

    void expect_simplified(const std::vector<std::string>& command)
    {
        expect_message(command, {"LC_ALL=zh_CN.UTF-8"}, simplified);
    }

    TemporaryDirectory made_;
    fs::path prefix_;
};

// In a prefix of its own, and in one whose path holds a space and Chinese
// characters, as a person's home directory may.
TEST_F(Catalogs, FoundInTheInstallPrefix)
{
    for (const char* within : {"", "电话 簿/安装 目录"}) {
        SCOPED_TRACE(within);
        const fs::path prefix = prefix_ / within;
        ASSERT_NO_FATAL_FAILURE(install(prefix));
        expect_simplified({(prefix / "bin/phonebook").string()});
    }
}

// A locale directory beside the installed program that holds no catalog of
// this program does not hide the installed ones.
TEST_F(Catalogs, NotHiddenByAStrayLocale)
{
    ASSERT_NO_FATAL_FAILURE(install());
    const fs::path beside = prefix_ / "bin/locale";
    const fs::path catalog = prefix_ / "share/locale/zh_CN/LC_MESSAGES/phonebook.mo";
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"empty", [&] { fs::create_directories(beside); }},
        {"another program's catalog",
         [&] {
             fs::create_directories(beside / "zh_CN/LC_MESSAGES");
             fs::copy(catalog, beside / "zh_CN/LC_MESSAGES/other.mo");
         }},
        {"a hidden directory",
         [&] {
             fs::create_directories(beside / ".cache/LC_MESSAGES");
             fs::copy(catalog, beside / ".cache/LC_MESSAGES/phonebook.mo");
         }},
        {"a directory of the catalog's name",
         [&] { fs::create_directories(beside / "zh_TW/LC_MESSAGES/phonebook.mo"); }},
    };
    for (const auto& foreign : cases) {
        SCOPED_TRACE(foreign.name);
        fs::remove_all(beside);
        foreign.make();
        expect_simplified({(prefix_ / "bin/phonebook").string()});
    }
}

// A translation that the terminal's encoding cannot hold is shown in
// English, never as question marks or in another encoding.
TEST_F(Catalogs, UnshowableGivesEnglish)
{
    REQUIRE_LOCALE("zh_CN.GBK");
    copy_build_tree(prefix_);
    const fs::path po = prefix_ / "emoji.po";
    std::ofstream(po) << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                      << "msgid \"" << english.substr(0, english.size() - 1) << "\"\n"
                      << "msgstr \"phonebook: \xF0\x9F\x98\x80\"\n";
    const Outcome compiled =
        run({PHONEBOOK_MSGFMT, "-o", (prefix_ / "locale/zh_CN/LC_MESSAGES/phonebook.mo").string(),
             po.string()},
            {}, 10s);
    ASSERT_EQ(compiled.exit_code, 0) << compiled.err;
    expect_message({(prefix_ / "phonebook").string()}, {"LC_ALL=zh_CN.UTF-8"},
                   "phonebook: \xF0\x9F\x98\x80\n");
    expect_message({(prefix_ / "phonebook").string()}, {"LC_ALL=zh_CN.GBK"}, english);
}

// A build tree inside a prefix that has share/locale of its own speaks with
// the build tree's catalogs.
TEST_F(Catalogs, BuildTreeInAPrefixKeepsOwn)
{
    foreign_catalog(prefix_ / "share/locale");
    copy_build_tree(prefix_ / "build");
    expect_simplified({(prefix_ / "build/phonebook").string()});
}

// Without /proc, as in a chroot or a container that has none: a private
// mount namespace with an empty /proc. Each copy's catalogs say the
// Traditional words under the Simplified name, so that only a copy that
// found its own says them; it is started by an absolute path, by one
// relative to the directory it starts in, and through a link.
TEST_F(Catalogs, FoundWithoutProc)
{
    // sh -c SCRIPT PROGRAM DIRECTORY STRACE: starts PROGRAM in DIRECTORY with
    // /proc empty; under the sanitizers, whose runtime needs /proc, with the
    // program's one look there failed by STRACE instead: the second readlink,
    // after the runtime's own (those of realpath come after it).
    const std::string unshare = PHONEBOOK_UNSHARE;
    if (unshare.empty())
        GTEST_SKIP() << "NOT RUN: unshare was not found when this was built (Debian: util-linux)";
#ifdef __SANITIZE_ADDRESS__
    if (std::string(PHONEBOOK_STRACE).empty())
        GTEST_SKIP() << "NOT RUN: strace was not found when this was built (Debian: strace)";
    const std::string without_proc =
        "cd \"$1\" && ASAN_OPTIONS=detect_leaks=0 exec \"$2\" "
        "-o /dev/null -e trace=readlink "
        "-e inject=readlink:error=ENOENT:when=2 \"$0\"";
#else
    const std::string without_proc =
        "mount -t tmpfs none /proc && test ! -e /proc/self/exe && cd \"$1\" && exec \"$0\"";
#endif
    const Outcome probe =
        run({unshare, "-m", "sh", "-c", without_proc, "/bin/true", "/", PHONEBOOK_STRACE}, {}, 10s);
    if (probe.exit_code != 0)
        GTEST_SKIP() << "NOT RUN: unshare -m is not permitted here: " << probe.err;

    ASSERT_NO_FATAL_FAILURE(install());
    foreign_catalog(prefix_ / "share/locale");
    copy_build_tree(prefix_ / "build");
    foreign_catalog(prefix_ / "build/locale");
    fs::create_symlink(prefix_ / "build/phonebook", prefix_ / "link");
    const struct {
        const char* name;
        std::string program;  // as it is started
        std::string directory;
    } starts[] = {
        {"installed, by its absolute path", (prefix_ / "bin/phonebook").string(), "/"},
        {"build tree, relative to where it starts", "./phonebook", (prefix_ / "build").string()},
        {"build tree, through a link", "./link", prefix_.string()},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        expect_message({unshare, "-m", "sh", "-c", without_proc, start.program, start.directory,
                        PHONEBOOK_STRACE},
                       {"LC_ALL=zh_CN.UTF-8"}, traditional);
    }
}

}  // namespace
