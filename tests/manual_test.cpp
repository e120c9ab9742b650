// The program as a Linux user gets it: the manual pages that cmake --install
// puts in a prefix, read with man, and the Debian package that cpack makes,
// with the program unpacked from it speaking Chinese from its own catalogs.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builds.h"
#include "terminal.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

// readelf or objdump, whose headings the cases read in English: in the C
// locale, whatever the tester's (in zh_CN.UTF-8 the file type is "类型").
Outcome binutils(const std::vector<std::string>& command)
{
    Options options;
    options.env = {"LC_ALL=C"};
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
class InstalledManual : public testing::Test {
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

std::unique_ptr<TemporaryDirectory> InstalledManual::prefix_;
Outcome InstalledManual::install_;

// In the C locale too: the English page keeps to characters that every
// terminal shows, so troff has nothing to warn about.
TEST_F(InstalledManual, EnglishPageShowsEverySectionInAnyLocale)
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
TEST_F(InstalledManual, ChinesePageIsInChinese)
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
TEST_F(InstalledManual, ManShowsThePageOfTheReadersLanguage)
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

#define REQUIRE_DEBIAN_PACKAGE()                                                                  \
    do {                                                                                          \
        if (!PHONEBOOK_DEBIAN_PACKAGE)                                                            \
            GTEST_SKIP() << "NOT RUN: this build makes no Debian package (Linux only)";           \
        if (std::string(PHONEBOOK_DPKG_DEB).empty())                                              \
            GTEST_SKIP() << "NOT RUN: dpkg-deb was not found when this was built (Debian: dpkg)"; \
    } while (false)

// The package cpack makes from the build tree, in a directory of its own,
// and what it holds, unpacked beside it as dpkg-deb -x does.
class DebianPackage : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_DEBIAN_PACKAGE();
        ASSERT_FALSE(made_.path().empty());
        const Outcome packed = run(
            {PHONEBOOK_CPACK, "-G", "DEB", "--config",
             std::string(PHONEBOOK_BUILD_DIR) + "/CPackConfig.cmake", "-B", made_.path().string()},
            {}, 120s);
        ASSERT_EQ(packed.exit_code, 0) << packed.out << packed.err;
        for (const auto& entry : fs::directory_iterator(made_.path())) {
            if (entry.path().extension() == ".deb")
                packages_.push_back(entry.path());
        }
        ASSERT_EQ(packages_.size(), 1u) << packed.out;
        root_ = made_.path() / "root";
        const Outcome unpacked =
            run({PHONEBOOK_DPKG_DEB, "-x", packages_[0].string(), root_.string()}, {}, 30s);
        ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
    }

    TemporaryDirectory made_;
    std::vector<fs::path> packages_;
    fs::path root_;
};

// Named as Debian names packages; under /usr the program, a catalog for each
// language the build compiled, each manual page compressed, and the files
// Debian asks of every package; nothing else.
TEST_F(DebianPackage, HoldsTheProgramItsCatalogsItsManualAndItsCopyright)
{
    EXPECT_EQ(packages_[0].filename().string().rfind("phonebook_" PHONEBOOK_VERSION "_", 0), 0u)
        << packages_[0].filename();

    std::set<std::string> expected = {
        "usr/bin/phonebook",
        "usr/share/doc/phonebook/changelog.gz",
        "usr/share/doc/phonebook/copyright",
        "usr/share/man/man1/phonebook.1.gz",
    };
    const fs::path build = PHONEBOOK_BUILD_DIR;
    if (fs::is_directory(build / "locale")) {
        for (const auto& language : fs::directory_iterator(build / "locale"))
            expected.insert("usr/share/locale/" + language.path().filename().string() +
                            "/LC_MESSAGES/phonebook.mo");
    }
    for (const auto& language : fs::directory_iterator(build / "doc")) {
        if (fs::is_regular_file(language.path() / "phonebook.1"))
            expected.insert("usr/share/man/" + language.path().filename().string() +
                            "/man1/phonebook.1.gz");
    }
    std::set<std::string> held;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
        if (!entry.is_directory())
            held.insert(fs::relative(entry.path(), root_).string());
    }
    EXPECT_EQ(held, expected);

    // As gzip -9n makes them: no file name, no time stamp, so that the same
    // sources make the same package; and the page is the English one whole.
    for (const std::string& file : held) {
        if (fs::path(file).extension() != ".gz")
            continue;
        SCOPED_TRACE(file);
        const std::string bytes = read_file(root_ / file);
        ASSERT_GE(bytes.size(), 10u);
        EXPECT_EQ(bytes.substr(0, 3), "\x1f\x8b\x08");
        EXPECT_EQ(bytes[3] & 0x08, 0) << "the original file name is kept";
        EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << "a time stamp is kept";
    }
    const Outcome page = run(
        {PHONEBOOK_GZIP, "-dc", (root_ / "usr/share/man/man1/phonebook.1.gz").string()}, {}, 10s);
    EXPECT_EQ(page.out, read_file(PHONEBOOK_SOURCE_DIR "/doc/phonebook.1"));

    const std::string copyright = read_file(root_ / "usr/share/doc/phonebook/copyright");
    EXPECT_NE(copyright.find("2026 the phonebook developers"), std::string::npos) << copyright;
}

// What the hardening flags leave in the packaged program, as readelf reads
// it: position-independent, its relocations read-only and bound at start, a
// canary on its stack, and, in an optimized build, the C library's checked
// functions in place of the plain ones. Losing a flag loses its mark here.
TEST_F(DebianPackage, ProgramIsHardened)
{
    if (!PHONEBOOK_HARDENED)
        GTEST_SKIP() << "NOT RUN: this build is not hardened (PHONEBOOK_HARDENING off, or "
                        "sanitizers or fuzzing on)";
    if (std::string(PHONEBOOK_READELF).empty())
        GTEST_SKIP() << "NOT RUN: readelf was not found when this was built (Debian: binutils)";
    const std::string program = (root_ / "usr/bin/phonebook").string();
    const Outcome read = binutils({PHONEBOOK_READELF, "-W", "--file-header", "--program-headers",
                                   "--dynamic", "--dyn-syms", program});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    const struct {
        const char* mark;
        const char* pattern;
        bool expected;
    } marks[] = {
        {"position-independent", R"(Type:\s+DYN\b)", true},
        {"a PIE", R"(\(FLAGS_1\).*\bPIE\b)", true},
        {"relocations read-only", R"(\bGNU_RELRO\b)", true},
        {"bound at start", R"(\(FLAGS\).*\bBIND_NOW\b)", PHONEBOOK_BINDS_NOW},
        {"the stack's canary", R"(\bUND __stack_chk_fail\b)", true},
        {"a checked function", R"(\bUND __(?!stack_)\w+_chk\b)", PHONEBOOK_FORTIFIED},
    };
    for (const auto& mark : marks) {
        if (!mark.expected)
            continue;
        EXPECT_TRUE(std::regex_search(read.out, std::regex(mark.pattern)))
            << "not " << mark.mark << " (" << mark.pattern << ") in:\n"
            << read.out;
    }
}

// Where the compiler marks branch targets for the processor's control-flow
// enforcement, every object compiled for the program carries the property
// that says so. (The program carries it only where every object the linker
// adds does too: not with Debian 12's C library, whose start files lack it.)
TEST(ProgramObjects, CarryTheControlFlowProperty)
{
    if (!PHONEBOOK_HARDENED || !PHONEBOOK_MARKS_BRANCH_TARGETS)
        GTEST_SKIP() << "NOT RUN: this build does not compile with -fcf-protection (not "
                        "hardened, or a compiler or processor without it)";
    if (std::string(PHONEBOOK_READELF).empty())
        GTEST_SKIP() << "NOT RUN: readelf was not found when this was built (Debian: binutils)";
    std::vector<fs::path> objects;
    for (const char* target : {"phonebook.dir", "phonebook_console.dir"}) {
        const fs::path dir = fs::path(PHONEBOOK_BUILD_DIR) / "src/CMakeFiles" / target;
        ASSERT_TRUE(fs::is_directory(dir)) << dir;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.path().extension() == ".o")
                objects.push_back(entry.path());
        }
    }
    ASSERT_GE(objects.size(), 2u);
    for (const fs::path& object : objects) {
        const Outcome read = binutils({PHONEBOOK_READELF, "-W", "--notes", object.string()});
        ASSERT_EQ(read.exit_code, 0) << read.err;
        EXPECT_TRUE(std::regex_search(read.out, std::regex(R"(x86 feature:.*\bIBT\b.*\bSHSTK\b)")))
            << object << ":\n"
            << read.out;
    }
}

// Where the compiler probes the stack, a frame of many pages compiled as the
// program is touches each page as it grows (on x86-64, "orq $0x0,(%rsp)"
// after each step of a page), so that it cannot leap past the guard page
// below the stack. The program's own frames are too small to show it.
TEST(ProgramObjects, ProbeEachPageOfALargeFrame)
{
    if (!PHONEBOOK_HARDENED || !PHONEBOOK_PROBES_STACK)
        GTEST_SKIP() << "NOT RUN: this build does not compile with -fstack-clash-protection "
                        "(not hardened, or a compiler without it)";
#if !defined(__x86_64__)
    GTEST_SKIP() << "NOT RUN: the probes are read as x86-64 instructions";
#endif
    if (std::string(PHONEBOOK_OBJDUMP).empty())
        GTEST_SKIP() << "NOT RUN: objdump was not found when this was built (Debian: binutils)";
    const Outcome read = binutils({PHONEBOOK_OBJDUMP, "-d", PHONEBOOK_LARGE_FRAME_OBJECT});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    EXPECT_TRUE(std::regex_search(read.out, std::regex(R"(\borq?\s+\$0x0,(0x[0-9a-f]+)?\(%rsp\))")))
        << "no probe of the stack in:\n"
        << read.out;
}

// Unpacked anywhere, the program finds its catalogs beside it in the package
// and prompts in the reader's language.
TEST_F(DebianPackage, UnpackedProgramPromptsInChinese)
{
    REQUIRE_LOCALE("zh_CN.UTF-8");
    if (!PHONEBOOK_TRANSLATED)
        GTEST_SKIP() << "NOT RUN: this build has no translations (gettext not found)";
    const std::string prompt = "请按任意键继续. . . ";

    JobSetup setup;
    setup.env = {"LC_ALL=zh_CN.UTF-8"};
    TerminalJob job((root_ / "usr/bin/phonebook").string(), setup);
    EXPECT_TRUE(job.wait_for_screen(prompt, 5s)) << job.screen();
    job.type("x");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);
}

}  // namespace
