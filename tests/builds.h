// The builds of the program that the tests run, and what each must write.
#ifndef PHONEBOOK_TESTS_BUILDS_H
#define PHONEBOOK_TESTS_BUILDS_H

#include <ostream>
#include <string>
#include <vector>

#include "process.h"

struct Build {
    std::string name;
    std::vector<std::string> command;  // how to start it
    std::vector<std::string> env;      // what it needs in its environment
    std::string line_end;              // how a line feed leaves the process
    Bound bound;                       // how long one run may take
    std::string missing;               // why it cannot run here, if it cannot

    Outcome run(Options options = {}) const;
};

// The program built for this machine.
Build posix_build();
// phonebook.exe, cross-built with MinGW-w64 and run under Wine.
Build windows_build();

// The listing the program writes, in GBK, its line feeds as `line_end`.
std::string expected_listing(const std::string& line_end = "\n");

inline void PrintTo(const Build& build, std::ostream* os)
{
    *os << build.name;
}

#endif
