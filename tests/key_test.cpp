// One key, from the bytes a terminal sends: where each key ends, in UTF-8
// and in GBK, with the decoder fed a byte at a time and no terminal at all.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "key.h"

namespace {

// Bytes typed, which may go on past the key, and how many of them the key
// has in each encoding; 0 where the key is not whole after all of them.
struct Typed {
    const char* name;
    std::string bytes;
    int utf8;
    int gbk;
};

void PrintTo(const Typed& typed, std::ostream* os)
{
    *os << typed.name;
}

const Typed keys[] = {
    // Plain and control characters: one byte each.
    {"Letter", "ab", 1, 1},
    {"Space", " a", 1, 1},
    {"Enter", "\r\n", 1, 1},
    {"CtrlC", "\x03x", 1, 1},
    {"Backspace", "\x7fx", 1, 1},
    {"Nul", std::string("\0a", 2), 1, 1},

    // Escape alone sends nothing more: never whole by itself, the reader's
    // deadline decides. ESC ESC waits for the key that Alt goes with.
    {"EscapeAlone", "\x1b", 0, 0},
    {"EscapeTwice", "\x1b\x1b", 0, 0},

    // CSI: parameters and intermediates (0x20 to 0x3F) until a final byte.
    {"CsiUp", "\x1b[Ax", 3, 3},
    {"CsiShiftF5", "\x1b[15;2~x", 7, 7},
    {"CsiIntermediate", "\x1b[1 @x", 5, 5},
    {"CsiMouseReport", "\x1b[<0;12;7Mx", 10, 10},
    {"CsiPrivateParameters", "\x1b[?1;2cx", 7, 7},  // '?' (0x3F) is a parameter byte
    {"CsiFinalIsAnyOtherByte", "\x1b[1\x1b[A", 4, 4},
    {"CsiUnfinished", "\x1b[15;2", 0, 0},
    {"CsiParametersThenM", "\x1b[32;10;5Mx", 10, 10},  // rxvt's mouse report: no X10 bytes after
    // rxvt: Ctrl and Shift-Ctrl end its keys in '^' and '@', final bytes as
    // any; Shift in '$', an intermediate byte, which after a parameter ends
    // the key. Without a parameter before it, '$' is an intermediate.
    {"RxvtCtrlF1", "\x1b[11^x", 5, 5},
    {"RxvtShiftCtrlDelete", "\x1b[3@x", 4, 4},
    {"RxvtShiftDelete", "\x1b[3$x", 4, 4},
    {"RxvtShiftDeleteWithModifier", "\x1b[3;5$x", 6, 6},
    {"CsiDollarWithoutParameter", "\x1b[$ax", 4, 4},
    // '$' after an intermediate byte is one more: the final byte comes after it.
    {"CsiDollarAfterIntermediate", "\x1b[!$px", 5, 5},
    {"CsiParamIntermediateDollar", "\x1b[1!$px", 6, 6},
    // The Linux console's F1 to F5: ESC [ [ and one byte, whatever it is.
    {"LinuxConsoleF1", "\x1b[[Ax", 4, 4},
    {"LinuxConsoleAnyByte", "\x1b[[\x1b[A", 4, 4},
    {"LinuxConsoleUnfinished", "\x1b[[", 0, 0},
    // The X10 mouse report: ESC [ M and three bytes (button, column, row,
    // each plus 32), which need not be characters.
    {"X10MouseReport", "\x1b[M !!x", 6, 6},
    {"X10MouseReportFarRight", "\x1b[M \xff\x80x", 6, 6},
    {"X10MouseReportAnyThreeBytes", "\x1b[M\x1b[Ax", 6, 6},
    {"X10MouseReportUnfinished", "\x1b[M !", 0, 0},

    // SS3: ESC O, parameter bytes (0x30 to 0x3F), then one byte, whatever
    // it is.
    {"Ss3F1", "\x1bOPx", 3, 3},
    {"Ss3AnyByte", "\x1bO[x", 3, 3},
    {"Ss3Unfinished", "\x1bO", 0, 0},
    {"Ss3ShiftF1", "\x1bO2Px", 4, 4},
    {"Ss3ShiftF1WithTwoParameters", "\x1bO1;2Px", 6, 6},
    {"Ss3FinalIsAnyOtherByte", "\x1bO5\x1bOP", 4, 4},
    {"Ss3ParametersUnfinished", "\x1bO1;2", 0, 0},

    // Alt and a key: ESC, then the key, a character or an escape sequence.
    {"AltX", "\x1bxy", 2, 2},
    {"AltEnter", "\x1b\rx", 2, 2},
    {"AltUp", "\x1b\x1b[Ax", 4, 4},
    {"AltShiftF5", "\x1b\x1b[15;2~x", 8, 8},
    {"AltF1", "\x1b\x1bOPx", 4, 4},
    {"AltShiftF1", "\x1b\x1bO2Px", 5, 5},
    {"AltLinuxConsoleF1", "\x1b\x1b[[Ax", 5, 5},
    {"AltRxvtShiftDelete", "\x1b\x1b[3$x", 5, 5},
    {"AltOnceOnly", "\x1b\x1b\x1b[A", 3, 3},                        // a third ESC is the key itself
    {"AltCharacter", "\x1b\xc3\xa9x", 3, 3},                        // Alt-é
    {"AltGb18030Character", "\x1b\x81\x30\x81\x30x", 2, 5},         // UTF-8: 0x81 begins none
    {"AltEscapeThenFourBytes", "\x1b\x1b\xf0\x9f\x98\x80x", 6, 4},  // the longest

    // Characters: UTF-8 by the lead byte; GBK two bytes, or four where the
    // second is a digit (GB18030).
    {"TwoByteUtf8", "\xc3\xa9x", 2, 2},               // é; in GBK two bytes as well
    {"LowestTwoByteLead", "\xc2\xa0x", 2, 2},         // no-break space
    {"HighestThreeByteLead", "\xef\xbc\x8cx", 3, 2},  // fullwidth comma; GBK: EF BC
    {"ThreeByteUtf8", "\xe6\xbd\xae\xe7", 3, 2},      // 潮; GBK: E6 BD, then AE begins a key
    {"FourByteUtf8", "\xf0\x9f\x98\x80x", 4, 2},      // 😀; GBK: F0 9F
    {"GbkTwoBytes", "\xb3\xb1x", 1, 2},               // 潮; UTF-8: B3 continues, begins none
    {"GbkTrailIsAscii", "\x81\x40x", 1, 2},           // 丂
    {"Gb18030FourBytes", "\x81\x30\x81\x30x", 1, 4},  // U+0080
    {"Gb18030FourBytesDigitNine", "\x94\x39\xfc\x36x", 1, 4},  // 😀
    {"Utf8LeadThenDigits",
     "\xc3"
     "123x",
     2, 4},  // digits make four bytes in GBK alone
    {"Gb18030LastByteAnyByte", "\x81\x30\x81\x1bx", 1, 4},
    {"Utf8Unfinished", "\xe6\xbd", 0, 2},
    {"Gb18030Unfinished", "\x81\x30\x81", 1, 0},

    // A byte that begins no character is a key by itself.
    {"ContinuationByte", "\x80\x80", 1, 1},
    {"OverlongLead", "\xc0\x80x", 1, 2},  // GBK: C0 is a lead byte
    {"OverlongLeadC1", "\xc1\x80x", 1, 2},
    {"LeadAfterF4", "\xf5\x80\x80\x80", 1, 2},
    {"ByteFF", "\xff\xff", 1, 1},
};

class Keys : public testing::TestWithParam<Typed> {};

// Feeds the bytes until the key is whole: it must be whole at exactly the
// expected byte, with the bytes after it not needed, and stay whole.
void expect_ends(const std::string& bytes, Encoding encoding, int length)
{
    Key key(encoding);
    EXPECT_FALSE(key.begun());
    int fed = 0;
    bool whole = false;
    while (!whole && fed < static_cast<int>(bytes.size())) {
        whole = key.take(static_cast<unsigned char>(bytes[static_cast<std::size_t>(fed++)]));
        EXPECT_TRUE(key.begun());
    }
    if (length == 0) {
        EXPECT_FALSE(whole) << "whole after byte " << fed;
        return;
    }
    ASSERT_TRUE(whole) << "not whole after all " << bytes.size() << " bytes";
    EXPECT_EQ(fed, length) << "whole after byte " << fed;
    EXPECT_TRUE(key.take('x')) << "a whole key is whole for good";
}

TEST_P(Keys, End)
{
    const Typed& typed = GetParam();
    {
        SCOPED_TRACE("UTF-8");
        expect_ends(typed.bytes, Encoding::utf8, typed.utf8);
    }
    {
        SCOPED_TRACE("GBK");
        expect_ends(typed.bytes, Encoding::gbk, typed.gbk);
    }
}

INSTANTIATE_TEST_SUITE_P(, Keys, testing::ValuesIn(keys),
                         [](const auto& info) { return std::string(info.param.name); });

// A string capability as terminfo(5) writes it, made bytes: \E, ^X, \nnn and
// the other escapes.
std::string terminfo_bytes(const std::string& written)
{
    std::string bytes;
    for (size_t at = 0; at < written.size(); ++at) {
        const char c = written[at];
        if (c == '^' && at + 1 < written.size()) {
            const char control = written[++at];
            bytes += control == '?' ? '\x7f' : static_cast<char>(control & 0x1f);
        } else if (c == '\\' && at + 1 < written.size()) {
            const char escaped = written[++at];
            if (escaped >= '0' && escaped <= '7') {
                int octal = 0;
                for (int n = 0;
                     n < 3 && at < written.size() && written[at] >= '0' && written[at] <= '7'; ++n)
                    octal = octal * 8 + (written[at++] - '0');
                --at;
                bytes += static_cast<char>(octal == 0 ? 0200 : octal);  // \0 is NUL's stand-in
                continue;
            }
            switch (escaped) {
                case 'E':
                case 'e':
                    bytes += '\x1b';
                    break;
                case 'n':
                case 'l':
                    bytes += '\n';
                    break;
                case 'r':
                    bytes += '\r';
                    break;
                case 't':
                    bytes += '\t';
                    break;
                case 'b':
                    bytes += '\b';
                    break;
                case 'f':
                    bytes += '\f';
                    break;
                case 's':
                    bytes += ' ';
                    break;
                default:  // \^ \\ \, \:
                    bytes += escaped;
            }
        } else {
            bytes += c;
        }
    }
    return bytes;
}

// What a key sends, shown for a failure.
std::string shown(const std::string& bytes)
{
    std::string text;
    for (const unsigned char byte : bytes) {
        if (byte == 0x1b) {
            text += "\\E";
        } else if (byte < 0x20 || byte >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            text += hex;
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text;
}

// A terminal's key capabilities, from its terminfo entry: every "k..." whose
// value begins with ESC, by name. Empty where infocmp has no such entry.
std::vector<std::pair<std::string, std::string>> terminfo_keys(const std::string& terminal)
{
    std::vector<std::pair<std::string, std::string>> keys;
    const std::string command = "infocmp -1 -x '" + terminal + "' </dev/null 2>/dev/null";
    FILE* entry = popen(command.c_str(), "r");
    if (entry == nullptr)
        return keys;
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, entry)) > 0)
        text.append(chunk, got);
    if (pclose(entry) != 0)
        return {};
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // One capability a line: a tab, "name=value,".
        if (line.empty() || line[0] != '\t' || line.back() != ',')
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos || line[1] != 'k')
            continue;
        const std::string value = terminfo_bytes(line.substr(equals + 1, line.size() - equals - 2));
        if (!value.empty() && value[0] == '\x1b')
            keys.emplace_back(line.substr(1, equals - 1), value);
    }
    return keys;
}

bool infocmp_found()
{
    return std::system("command -v infocmp </dev/null >/dev/null 2>&1") == 0;
}

// Every key that a terminal in use sends, as its terminfo entry says (Debian:
// ncurses-bin, and ncurses-term for rxvt-unicode and xterm-xfree86): each
// is one key, whole at its last byte, alone and with Alt, in each encoding.
// The mouse report's capability, kmous, is the start of a report: X10's
// three bytes follow it, or for xterm's ESC [ < the rest of an SGR report.
class TerminfoKeys : public testing::TestWithParam<const char*> {};

TEST_P(TerminfoKeys, AreWhole)
{
    const std::string terminal = GetParam();
    if (!infocmp_found())
        GTEST_SKIP() << "NOT RUN: no infocmp here (Debian: ncurses-bin)";
    const auto keys = terminfo_keys(terminal);
    if (keys.empty())
        GTEST_SKIP() << "NOT RUN: no terminfo entry for " << terminal
                     << " here (Debian: ncurses-term)";
    int checked = 0;
    for (const auto& [name, value] : keys) {
        std::string sent = value;
        if (name == "kmous") {
            if (value == "\x1b[M")
                sent += " !!";  // the left button pressed at the top left
            else if (value == "\x1b[<")
                sent += "0;1;1M";
            else
                ADD_FAILURE() << "kmous=" << shown(value) << ": a mouse report of no known form";
        }
        SCOPED_TRACE(name + "=" + shown(sent));
        for (const Encoding encoding : {Encoding::utf8, Encoding::gbk}) {
            SCOPED_TRACE(encoding == Encoding::utf8 ? "UTF-8" : "GBK");
            const int length = static_cast<int>(sent.size());
            expect_ends(sent + "x", encoding, length);
            expect_ends("\x1b" + sent + "x", encoding, length + 1);  // with Alt
        }
        ++checked;
    }
    EXPECT_GE(checked, 20) << "key capabilities read from " << terminal << "'s entry";
}

INSTANTIATE_TEST_SUITE_P(, TerminfoKeys,
                         testing::Values("linux", "rxvt-unicode", "xterm", "xterm-xfree86",
                                         "screen", "tmux"),
                         [](const auto& info) {
                             std::string name;
                             for (const char* c = info.param; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace
