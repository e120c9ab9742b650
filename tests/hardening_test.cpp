// What the hardening flags leave in what is built, as readelf and objdump
// read it, and what the path maps keep out of it. On Linux, in a Release
// build by GCC or clang, every mark is required, whatever the configuration
// found: a flag lost to a probe that failed, a condition turned round or a
// default dropped loses its mark, and the case fails. Elsewhere a mark is
// required where the configuration found its flag.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builds.h"

namespace fs = std::filesystem;

namespace {

// Linux, GCC or clang (the runner is built by the compiler that built the
// program), a Release build, not the sanitizers' (whose instrumentation the
// hardening is left out for).
#if defined(__linux__) && defined(__GNUC__)
constexpr bool required = PHONEBOOK_RELEASE && !PHONEBOOK_SANITIZED;
#else
constexpr bool required = false;
#endif

// Skips the case, saying why, where the mark is not required and the
// configuration did not find its flag.
#define REQUIRE_MARK(found, what)                                                  \
    do {                                                                           \
        if (!required && !(found))                                                 \
            GTEST_SKIP() << "NOT RUN: this build does not compile with " what      \
                            " (not hardened, or a compiler or linker without it)"; \
    } while (false)

#define REQUIRE_TOOL(path, name)                                           \
    do {                                                                   \
        if (std::string(path).empty())                                     \
            GTEST_SKIP() << "NOT RUN: " name                               \
                            " was not found when this was built (Debian: " \
                            "binutils)";                                   \
    } while (false)

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// readelf or objdump, whose headings the cases read in English: in the C
// locale, whatever the tester's (in zh_CN.UTF-8 the file type is "类型").
Outcome binutils(const std::vector<std::string>& command)
{
    Options options;
    options.env = {"LC_ALL=C"};
    return run(command, options, 30s);
}

// Checks that `pattern` finds its mark in what `command` (its object last)
// reads of `object`, and none in what it reads of `plain`, the same source
// compiled without the hardening: an expectation that finds the mark
// anywhere would hold with the flag lost.
void expect_mark(std::vector<std::string> command, const std::string& object,
                 const std::string& plain, const char* pattern, const char* missing)
{
    const std::regex mark(pattern);
    command.push_back(object);
    const Outcome read = binutils(command);
    ASSERT_EQ(read.exit_code, 0) << read.err;
    EXPECT_TRUE(std::regex_search(read.out, mark)) << missing << " in:\n" << read.out;
    command.back() = plain;
    const Outcome unhardened = binutils(command);
    ASSERT_EQ(unhardened.exit_code, 0) << unhardened.err;
    EXPECT_FALSE(std::regex_search(unhardened.out, mark))
        << pattern << " is found without the hardening too, in:\n"
        << unhardened.out;
}

// The objects compiled for the program, its console layer's among them.
std::vector<fs::path> program_objects()
{
    std::vector<fs::path> objects;
    for (const char* target : {"phonebook.dir", "phonebook_console.dir"}) {
        const fs::path dir = fs::path(PHONEBOOK_BUILD_DIR) / "src/CMakeFiles" / target;
        if (!fs::is_directory(dir))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.path().extension() == ".o")
                objects.push_back(entry.path());
        }
    }
    return objects;
}

// Position-independent, its relocations read-only and bound at start (full
// RELRO), a canary on its stack, and the C library's checked functions in
// place of the plain ones, as readelf reads the program. (clang with glibc
// before 2.40 checks only the calls that its own builtins stand for, none of
// them the program's: its checks are read in an object of their own below.)
TEST(Program, IsHardened)
{
    REQUIRE_MARK(PHONEBOOK_HARDENED, "the hardening flags");
    REQUIRE_TOOL(PHONEBOOK_READELF, "readelf");
    const Outcome read = binutils({PHONEBOOK_READELF, "-W", "--file-header", "--program-headers",
                                   "--dynamic", "--dyn-syms", PHONEBOOK_PROGRAM});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    const struct {
        const char* mark;
        const char* pattern;
        bool found;  // by the configuration
    } marks[] = {
        {"position-independent", R"(Type:\s+DYN\b)", PHONEBOOK_HARDENED},
        {"a PIE", R"(\(FLAGS_1\).*\bPIE\b)", PHONEBOOK_HARDENED},
        {"relocations read-only", R"(\bGNU_RELRO\b)", PHONEBOOK_HARDENED},
        {"bound at start", R"(\(FLAGS\).*\bBIND_NOW\b)", PHONEBOOK_BINDS_NOW},
        {"the stack's canary", R"(\bUND __stack_chk_fail\b)", PHONEBOOK_HARDENED},
        {"a checked function", R"(\bUND __(?!stack_)\w+_chk\b)", PHONEBOOK_FORTIFIED},
    };
#if defined(__clang__)
    const size_t count = std::size(marks) - 1;
#else
    const size_t count = std::size(marks);
#endif
    for (size_t at = 0; at < count; ++at) {
        const auto& mark = marks[at];
        if (!required && !mark.found)
            continue;
        EXPECT_TRUE(std::regex_search(read.out, std::regex(mark.pattern)))
            << "not " << mark.mark << " (" << mark.pattern << ") in:\n"
            << read.out;
    }
}

// At -fstack-protector-strong, not only a function with an array keeps a
// canary but one whose only local has its address taken: an object compiled
// as the program is, with one such function, calls __stack_chk_fail.
TEST(Objects, KeepACanaryForATakenAddress)
{
    REQUIRE_MARK(PHONEBOOK_HARDENED, "-fstack-protector-strong");
    REQUIRE_TOOL(PHONEBOOK_READELF, "readelf");
    expect_mark({PHONEBOOK_READELF, "-W", "--syms"}, PHONEBOOK_ADDRESS_TAKEN_OBJECT,
                PHONEBOOK_ADDRESS_TAKEN_PLAIN_OBJECT, R"(\bUND __stack_chk_fail\b)",
                "no canary for the address-taken local");
}

// In an optimized build, a copy into a local array of a length known only
// when it runs goes through the C library's checked memcpy, which knows the
// array's size: an object compiled as the program is, with one such copy.
TEST(Objects, CopyThroughCheckedFunctions)
{
    REQUIRE_MARK(PHONEBOOK_HARDENED && PHONEBOOK_FORTIFIED, "-D_FORTIFY_SOURCE");
    REQUIRE_TOOL(PHONEBOOK_READELF, "readelf");
    expect_mark({PHONEBOOK_READELF, "-W", "--syms"}, PHONEBOOK_FORTIFIED_OBJECT,
                PHONEBOOK_FORTIFIED_PLAIN_OBJECT, R"(\bUND __memcpy_chk\b)",
                "the copy is not checked");
}

// Every object compiled for the program carries the property that marks its
// branch targets for the processor's control-flow enforcement (CET). (The
// program carries it only where every object the linker adds does too: not
// with Debian 12's C library, whose start files lack it.)
TEST(Objects, CarryTheControlFlowProperty)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "NOT RUN: the property is x86-64's";
#endif
    REQUIRE_MARK(PHONEBOOK_HARDENED && PHONEBOOK_MARKS_BRANCH_TARGETS, "-fcf-protection");
    REQUIRE_TOOL(PHONEBOOK_READELF, "readelf");
    const std::vector<fs::path> objects = program_objects();
    ASSERT_GE(objects.size(), 2u);
    for (const fs::path& object : objects) {
        SCOPED_TRACE(object);
        expect_mark({PHONEBOOK_READELF, "-W", "--notes"}, object.string(),
                    PHONEBOOK_LARGE_FRAME_PLAIN_OBJECT, R"(x86 feature:.*\bIBT\b.*\bSHSTK\b)",
                    "no control-flow property");
    }
}

// A frame of many pages compiled as the program is touches each page as it
// grows (on x86-64, "orq $0x0,(%rsp)" from GCC, "movq $0,(%rsp)" from clang,
// after each step of a page), so that it
// cannot leap past the guard page below the stack. The program's own frames
// are too small to show it.
TEST(Objects, ProbeEachPageOfALargeFrame)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "NOT RUN: the probes are read as x86-64 instructions";
#endif
    REQUIRE_MARK(PHONEBOOK_HARDENED && PHONEBOOK_PROBES_STACK, "-fstack-clash-protection");
    REQUIRE_TOOL(PHONEBOOK_OBJDUMP, "objdump");
    expect_mark({PHONEBOOK_OBJDUMP, "-d"}, PHONEBOOK_LARGE_FRAME_OBJECT,
                PHONEBOOK_LARGE_FRAME_PLAIN_OBJECT,
                R"(\b(orq?|movq?)\s+\$0(x0)?,\s*(0x[0-9a-f]+)?\(%rsp\))", "no probe of the stack");
}

// In any configuration, Debug and RelWithDebInfo with their debug
// information too, no object of the program holds the path of the source
// tree or of the build tree: the same sources make the same bytes wherever
// they are built. (Not the sanitizers' build, made for a developer's
// machine alone.)
TEST(Objects, HoldNoPathOfTheBuild)
{
    if (PHONEBOOK_SANITIZED)
        GTEST_SKIP() << "NOT RUN: AddressSanitizer writes each source file's path, unmapped, "
                        "into what it reports of a global";
    std::vector<fs::path> objects = program_objects();
    ASSERT_GE(objects.size(), 2u);
    objects.push_back(PHONEBOOK_LARGE_FRAME_OBJECT);
    for (const fs::path& object : objects) {
        const std::string bytes = read_file(object);
        ASSERT_FALSE(bytes.empty()) << object;
        for (const std::string tree : {PHONEBOOK_SOURCE_DIR, PHONEBOOK_BUILD_DIR})
            EXPECT_EQ(bytes.find(tree), std::string::npos) << object << " holds " << tree;
    }
}

}  // namespace
