// The messages through gettext: the locale chooses the language as gettext
// always does (LANGUAGE, LC_ALL, LC_MESSAGES, LANG). The text is shown as the
// listing is: in the character set of LC_CTYPE, or in UTF-8 where that set
// cannot hold it (the C locale's ASCII, Latin-1), never as question marks.
// Only those two categories are taken from the environment; number formats
// and the like stay as they are.
//
// The catalogs are found beside the program, as relocatable packages find
// theirs, so that a copy installed in any prefix speaks its language, and so
// does the program in the build tree right after building:
// - in the build tree: "locale" beside the program (an installed bin/ has
//   none, so it is asked first: a build tree inside an installed prefix still
//   speaks with its own catalogs);
// - installed: PHONEBOOK_CATALOGS_FROM_PROGRAM from the program's directory
//   (bin/../share/locale);
// - where the program cannot tell where it is: the prefix it was built for.

#include "messages.h"

#include "display.h"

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
        for (const char* beside : {"locale", PHONEBOOK_CATALOGS_FROM_PROGRAM}) {
            const std::string candidate = directory + "/" + beside;
            if (is_directory(candidate))
                return candidate;
        }
    }
    return PHONEBOOK_CATALOGS;
}

}  // namespace

std::string translate(const char* message)
{
    static const bool bound = [] {
        std::setlocale(LC_CTYPE, "");
        std::setlocale(LC_MESSAGES, "");
        // In UTF-8, as the catalogs hold them; terminal_text() takes them on
        // from there, by the rule the listing is shown by.
        return bindtextdomain(domain, catalogs().c_str()) != nullptr &&
               bind_textdomain_codeset(domain, "UTF-8") != nullptr;
    }();
    if (!bound)
        return message;
    const char* text = dgettext(domain, message);
    return text == message ? std::string(message) : terminal_text(text);
}
