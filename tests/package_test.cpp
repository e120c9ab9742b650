// The Debian package that cpack makes, as a Linux user gets it: what it
// holds, and the program unpacked from it speaking Chinese from its own
// catalogs.

#include <filesystem>
#include <fstream>
#include <iterator>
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

#define REQUIRE_DEBIAN_PACKAGE()                                                                  \
    do {                                                                                          \
        if (!PHONEBOOK_DEBIAN_PACKAGE)                                                            \
            GTEST_SKIP() << "NOT RUN: this build makes no Debian package (Linux only)";           \
        if (std::string(PHONEBOOK_DPKG_DEB).empty())                                              \
            GTEST_SKIP() << "NOT RUN: dpkg-deb was not found when this was built (Debian: dpkg)"; \
    } while (false)

// The package cpack makes from the build tree, in a directory of its own,
// and what it holds, unpacked beside it as dpkg-deb -x does.
class Deb : public testing::Test {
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
TEST_F(Deb, HoldsProgramCatalogsManCopyright)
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

// Unpacked anywhere, the program finds its catalogs beside it in the package
// and prompts in the reader's language.
TEST_F(Deb, PromptsInChinese)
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
