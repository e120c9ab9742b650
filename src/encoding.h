// What a person at a terminal reads: one decision for the whole run.
//
// The program holds its text as GBK. At a terminal that speaks a GB character
// set the bytes go out as they are; every other terminal gets UTF-8, for no
// other character set holds Simplified Chinese (a terminal whose locale names
// ASCII or Latin-1 shows UTF-8 today). The listing, the messages and the key
// typed at the prompt all follow this one decision.
#ifndef PHONEBOOK_ENCODING_H
#define PHONEBOOK_ENCODING_H

#include <optional>
#include <string>

enum class Encoding { gbk, utf8 };

// POSIX: the terminal's encoding, from the character set that LC_CTYPE names
// in the environment (LC_ALL, LC_CTYPE, LANG): GBK for a GB set (GBK,
// GB18030, GB2312 / EUC-CN, CP936), UTF-8 for any other, and for a locale
// that is not installed. Decided at the first call, without changing the
// program's own locale; every call gives the same answer.
Encoding terminal_encoding();

// POSIX: `utf8`, a message of the program's own, in the terminal's encoding;
// nothing where that encoding cannot hold it.
std::optional<std::string> in_terminal_encoding(const std::string& utf8);

#endif
