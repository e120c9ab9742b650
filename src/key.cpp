#include "key.h"

namespace {

constexpr unsigned char escape = 0x1b;

// How many bytes a character has, in UTF-8, by its lead byte; 1 for a byte
// that begins none.
int utf8_size(unsigned char lead)
{
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 1;
}

bool gbk_lead(unsigned char byte)
{
    return byte >= 0x81 && byte <= 0xfe;
}

bool digit(unsigned char byte)
{
    return byte >= '0' && byte <= '9';
}

}  // namespace

bool Key::take(unsigned char byte)
{
    switch (state_) {
        case State::none:
            if (byte == escape) {
                state_ = State::escape;
                return false;
            }
            return character(byte);
        case State::escape:
            if (byte == '[' || byte == 'O') {
                state_ = byte == '[' ? State::csi : State::ss3;
                return false;
            }
            if (byte == escape && !alt_) {
                alt_ = true;
                return false;
            }
            return character(byte);
        case State::csi:
            if (byte >= 0x20 && byte <= 0x3f)
                return false;  // parameters and intermediates go on
            break;
        case State::ss3:
            break;
        case State::character:
            return character(byte);
        case State::whole:
            return true;
    }
    state_ = State::whole;
    return true;
}

bool Key::character(unsigned char byte)
{
    state_ = State::character;
    ++taken_;
    if (taken_ == 1) {
        if (encoding_ == Encoding::utf8)
            character_ = utf8_size(byte);
        else
            character_ = gbk_lead(byte) ? 2 : 1;
    } else if (taken_ == 2 && encoding_ == Encoding::gbk && digit(byte)) {
        character_ = 4;  // GB18030: lead, digit, lead, digit
    }
    if (taken_ < character_)
        return false;
    state_ = State::whole;
    return true;
}
