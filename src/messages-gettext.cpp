// The messages through gettext: the locale chooses the language as gettext
// always does (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), and the text comes in the
// character set of LC_CTYPE. Only those two categories are taken from the
// environment; number formats and the like stay as they are.
//
// The catalogs are found beside the program, as relocatable packages find
// theirs, so that a copy installed in any prefix speaks its language, and so
// does the program in the build tree right after building:
// - installed: PHONEBOOK_CATALOGS_FROM_PROGRAM from the program's directory
//   (bin/../share/locale);
// - in the build tree: "locale" beside the program;
// - where the program cannot tell where it is: the prefix it was built for.

#include "messages.h"

#include <clocale>
#include <string>

#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char domain[] = "phonebook";

bool is_directory(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The directory the program runs from, or empty where it cannot tell.
std::string program_directory()
{
    char path[4096];
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path);
    if (size <= 0 || static_cast<size_t>(size) >= sizeof path)
        return {};
    const std::string program(path, static_cast<size_t>(size));
    return program.substr(0, program.rfind('/'));
}

std::string catalogs()
{
    const std::string directory = program_directory();
    if (!directory.empty()) {
        for (const char* beside : {PHONEBOOK_CATALOGS_FROM_PROGRAM, "locale"}) {
            const std::string candidate = directory + "/" + beside;
            if (is_directory(candidate))
                return candidate;
        }
    }
    return PHONEBOOK_CATALOGS;
}

}  // namespace

const char* translate(const char* message)
{
    static const bool bound = [] {
        std::setlocale(LC_CTYPE, "");
        std::setlocale(LC_MESSAGES, "");
        return bindtextdomain(domain, catalogs().c_str()) != nullptr;
    }();
    return bound ? dgettext(domain, message) : message;
}
