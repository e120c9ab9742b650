// The messages through gettext: the locale chooses the language as gettext
// always does (LANGUAGE, LC_ALL, LC_MESSAGES, LANG; LANGUAGE is ignored in
// the C locale). The text is shown in the terminal's encoding (encoding.h),
// and in English where that cannot hold it. Only LC_MESSAGES is taken from
// the environment: number formats and the like stay as they are.
//
// The catalogs are found beside the program, as relocatable packages find
// theirs, so that a copy installed in any prefix speaks its language, and so
// does the program in the build tree right after building:
// - in the build tree: "locale" beside the program, where it holds this
//   program's catalogs (asked first: a build tree inside an installed
//   prefix still speaks with its own catalogs);
// - installed: PHONEBOOK_CATALOGS_FROM_PROGRAM from the program's directory
//   (bin/../share/locale), where it holds them;
// - else the prefix the program was built for.

#include "messages.h"

#include "encoding.h"

#include <climits>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#include <dirent.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/auxv.h>
#endif

namespace {

constexpr char domain[] = "phonebook";

// Whether `directory` holds a catalog of this program, in any language.
bool holds_catalogs(const std::string& directory)
{
    DIR* languages = opendir(directory.c_str());
    if (languages == nullptr)
        return false;
    bool found = false;
    while (const dirent* language = readdir(languages)) {
        const std::string catalog =
            directory + "/" + language->d_name + "/LC_MESSAGES/" + domain + ".mo";
        struct stat status;
        if (language->d_name[0] != '.' && stat(catalog.c_str(), &status) == 0 &&
            S_ISREG(status.st_mode)) {
            found = true;
            break;
        }
    }
    closedir(languages);
    return found;
}

// The program's own file, links resolved: from /proc, or where a chroot or a
// container has none, from the path it was started by (on Linux, which hands
// that path to every program), resolved against the directory it started in.
std::string program_path()
{
    char path[PATH_MAX];
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path);
    if (size > 0 && static_cast<size_t>(size) < sizeof path)
        return std::string(path, static_cast<size_t>(size));
#ifdef __linux__
    const char* started_as = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (started_as != nullptr && realpath(started_as, path) != nullptr)
        return path;
#endif
    return {};
}

std::string catalogs()
{
    const std::string program = program_path();
    if (!program.empty()) {
        const std::string directory = program.substr(0, program.rfind('/'));
        for (const char* beside : {"locale", PHONEBOOK_CATALOGS_FROM_PROGRAM}) {
            const std::string candidate = directory + "/" + beside;
            if (holds_catalogs(candidate))
                return candidate;
        }
    }
    return PHONEBOOK_CATALOGS;
}

}  // namespace

std::string translate(const char* message)
{
    static const bool bound = [] {
        std::setlocale(LC_MESSAGES, "");
        // In UTF-8, as the catalogs hold them; in_terminal_encoding() takes
        // them on from there.
        return bindtextdomain(domain, catalogs().c_str()) != nullptr &&
               bind_textdomain_codeset(domain, "UTF-8") != nullptr;
    }();
    if (!bound)
        return message;
    const char* text = dgettext(domain, message);
    if (text == message)
        return message;
    return in_terminal_encoding(text).value_or(message);
}
