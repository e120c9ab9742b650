#include "builds.h"

#include <stdexcept>

#include <iconv.h>
#include <unistd.h>

namespace {

// The listing as a person reads it.
constexpr const char* listing =
    "遍历并输出所有元素...\n"
    "潮砚\t0104471936\n"
    "潮砚\t6239014\n"
    "潮砚\t13970264851\n"
    "查找关键字为“潮砚”的所有数据：\n"
    "潮砚\t0104471936\n"
    "潮砚\t6239014\n"
    "潮砚\t13970264851\n";

std::string to_gbk(const std::string& utf8)
{
    iconv_t convert = iconv_open("GBK", "UTF-8");
    if (convert == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("no UTF-8 to GBK conversion here");
    std::string in = utf8;
    std::string out(in.size() * 2, '\0');
    char* from = in.data();
    char* to = out.data();
    size_t from_left = in.size();
    size_t to_left = out.size();
    const size_t done = iconv(convert, &from, &from_left, &to, &to_left);
    iconv_close(convert);
    if (done == static_cast<size_t>(-1) || from_left != 0)
        throw std::runtime_error("text not convertible to GBK");
    out.resize(out.size() - to_left);
    return out;
}

}  // namespace

std::string expected_listing(const std::string& line_end)
{
    std::string text;
    for (char c : to_gbk(listing)) {
        if (c == '\n')
            text += line_end;
        else
            text += c;
    }
    return text;
}

Outcome Build::run(Options options) const
{
    options.env.insert(options.env.begin(), env.begin(), env.end());
    return ::run(command, options, bound);
}

Build posix_build()
{
    return {"Posix", {PHONEBOOK_PROGRAM}, {}, "\n", 5s, ""};
}

Build windows_build()
{
    Build build{"Windows",
                {PHONEBOOK_WINE, PHONEBOOK_WINDOWS_PROGRAM},
                {"WINEPREFIX=" PHONEBOOK_WINEPREFIX, "WINEDEBUG=-all"},
                "\r\n",
                60s,
                ""};
    if (std::string(PHONEBOOK_WINDOWS_PROGRAM).empty())
        build.missing = "phonebook.exe is not built: " PHONEBOOK_WINDOWS_MISSING;
    else if (access(PHONEBOOK_WINDOWS_PROGRAM, X_OK) != 0)
        build.missing = "phonebook.exe is missing: " PHONEBOOK_WINDOWS_PROGRAM;
    return build;
}
