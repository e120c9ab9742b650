// phonebook.exe stands alone: a person copies the one file to Windows.

#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "builds.h"

namespace {

// The DLLs that every Windows installation has.
const std::set<std::string> system_dlls = {"kernel32.dll", "msvcrt.dll",   "ntdll.dll",
                                           "user32.dll",   "advapi32.dll", "ucrtbase.dll"};

// Windows ignores case in DLL names, so "KERNEL32.dll" must become "kernel32.dll" to match the
// lower-case entries in system_dlls.
std::string lower(std::string s)
{
    // std::tolower is undefined for negative values other than EOF, which a plain char can hold,
    // hence the inner cast.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(WindowsExe, ImportsNoDllButTheSystems)
{
    const Build build = windows_build();
    if (!build.missing.empty())
        GTEST_SKIP() << build.missing;
    if (std::string(PHONEBOOK_OBJDUMP).empty())
        GTEST_SKIP() << "no MinGW-w64 objdump to read the import table with";

    const Outcome dump = run({PHONEBOOK_OBJDUMP, "-p", PHONEBOOK_WINDOWS_PROGRAM});
    ASSERT_EQ(dump.exit_code, 0) << dump.err;

    std::istringstream lines(dump.out);
    std::set<std::string> imports;
    const std::string marker = "DLL Name: ";
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(marker);
        // The name runs from the marker to the end of the line; the set folds repeats.
        if (at != std::string::npos)
            imports.insert(lower(line.substr(at + marker.size())));
    }
    // With an empty set the loop below would check nothing and the test would pass.
    ASSERT_FALSE(imports.empty()) << "no import table read";
    for (const std::string& dll : imports) {
        // rfind from position 0 can match only at the start, so "api-ms-win-crt-heap-l1-1-0.dll"
        // passes by prefix without being listed.
        const bool api_set = dll.rfind("api-ms-win-", 0) == 0;
        EXPECT_TRUE(system_dlls.count(dll) == 1 || api_set) << "imports " << dll;
    }
}

}  // namespace
