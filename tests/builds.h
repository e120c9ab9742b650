// The program that this test runner was built with, and what it must write.
//
// builds-posix.cpp and builds-win32.cpp say how each platform's build runs
// and what its wait for a key writes; builds.cpp holds the listing, which is
// the same everywhere but for its line ends.
#ifndef PHONEBOOK_TESTS_BUILDS_H
#define PHONEBOOK_TESTS_BUILDS_H

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "process.h"

struct Build {
    std::vector<std::string> command;  // how to start it
    std::string line_end;              // how a line feed leaves the process
    Bound bound;                       // how long one run may take

    Outcome run(Options options = {}) const;
};

// The program built beside this test runner: build/phonebook on POSIX,
// phonebook.exe on Windows.
Build this_build();

// The listing the program writes, in GBK, its line feeds as `line_end`.
std::string expected_listing(const std::string& line_end = "\n");
// The same listing as a person reads it, in UTF-8.
std::string listing_as_read(const std::string& line_end = "\n");
// `text` with each line feed as `line_end`.
std::string with_line_ends(const std::string& text, const std::string& line_end);

// What the wait for a key writes to standard output after the listing, for
// a run with these options: nothing where standard output is no terminal or
// console. On POSIX the prompt goes to standard error, and only to a
// terminal; on Windows the command processor's own "pause" shows it on the
// console.
std::string pause_output(const Options& options);

// Each kind of standard output that cannot take the listing, on this platform.
struct Unwritable {
    const char* name;
    Stream out;
};
std::vector<Unwritable> unwritable_outputs();
// Why a child cannot be given `stream` here, or null where it can (Windows:
// a console's input, where the test runner has no console).
const char* unavailable(const Stream& stream);

inline void PrintTo(const Unwritable& unwritable, std::ostream* os)
{
    *os << unwritable.name;
}

// UTF-8 text as GBK bytes, converted by the system's own tables.
std::string to_gbk(const std::string& utf8);

// POSIX: a directory of the test's own, made under /tmp and removed with all
// it holds at the end; empty where it could not be made.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// POSIX: this build installed into `prefix` by cmake --install.
Outcome install_into(const std::filesystem::path& prefix);

#endif
