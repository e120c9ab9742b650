// The terminal's encoding on POSIX, read once from the locale's LC_CTYPE.

#include "encoding.h"

#include <string>

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#ifdef __APPLE__
#include <xlocale.h>  // nl_langinfo_l
#endif

namespace {

// Whether `codeset` is one of the GB character sets, which take the GBK
// bytes as they are (GB2312's terminals show what of GBK they can).
bool gb_character_set(const char* codeset)
{
    std::string name;
    for (; codeset && *codeset; ++codeset) {
        const char c = *codeset;
        if (c != '-' && c != '_')
            name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return name == "GBK" || name == "GB18030" || name == "GB2312" || name == "EUCCN" ||
           name == "CP936";
}

Encoding decide()
{
    const locale_t environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (environment == static_cast<locale_t>(nullptr))
        return Encoding::utf8;  // not installed: the C locale
    const bool gb = gb_character_set(nl_langinfo_l(CODESET, environment));
    freelocale(environment);
    return gb ? Encoding::gbk : Encoding::utf8;
}

}  // namespace

Encoding terminal_encoding()
{
    static const Encoding decided = decide();
    return decided;
}

std::optional<std::string> in_terminal_encoding(const std::string& utf8)
{
    if (terminal_encoding() == Encoding::utf8)
        return utf8;
    const iconv_t to_gbk = iconv_open("GBK", "UTF-8");
    if (to_gbk == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string gbk(utf8.size() * 2, '\0');  // GBK never takes more than twice UTF-8's bytes
    char* from = const_cast<char*>(utf8.data());
    std::size_t from_left = utf8.size();
    char* to = &gbk[0];
    std::size_t to_left = gbk.size();
    const bool whole =
        iconv(to_gbk, &from, &from_left, &to, &to_left) != static_cast<std::size_t>(-1);
    iconv_close(to_gbk);
    if (!whole)
        return std::nullopt;
    gbk.resize(gbk.size() - to_left);
    return gbk;
}
