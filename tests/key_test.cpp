// One key, from the bytes a terminal sends: where each key ends, in UTF-8
// and in GBK, with the decoder fed a byte at a time and no terminal at all.

#include <ostream>
#include <string>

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

    // SS3: ESC O and one byte, whatever it is.
    {"Ss3F1", "\x1bOPx", 3, 3},
    {"Ss3AnyByte", "\x1bO[x", 3, 3},
    {"Ss3Unfinished", "\x1bO", 0, 0},

    // Alt and a key: ESC, then the key, a character or an escape sequence.
    {"AltX", "\x1bxy", 2, 2},
    {"AltEnter", "\x1b\rx", 2, 2},
    {"AltUp", "\x1b\x1b[Ax", 4, 4},
    {"AltShiftF5", "\x1b\x1b[15;2~x", 8, 8},
    {"AltF1", "\x1b\x1bOPx", 4, 4},
    {"AltOnceOnly", "\x1b\x1b\x1b[A", 3, 3},                 // a third ESC is the key itself
    {"AltCharacter", "\x1b\xc3\xa9x", 3, 3},                 // Alt-é
    {"AltGb18030Character", "\x1b\x81\x30\x81\x30x", 2, 5},  // UTF-8: 0x81 begins none
    {"AltEscapeThenFourByteCharacter", "\x1b\x1b\xf0\x9f\x98\x80x", 6, 4},  // the longest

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

class KeyEnds : public testing::TestWithParam<Typed> {};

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

TEST_P(KeyEnds, WhereItsBytesSay)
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

INSTANTIATE_TEST_SUITE_P(Key, KeyEnds, testing::ValuesIn(keys),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
