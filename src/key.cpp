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

// ECMA-48's parameter bytes (digits, ';', ':', '<' to '?') and
// intermediate bytes (space to '/').
bool parameter(unsigned char byte)
{
    return byte >= 0x30 && byte <= 0x3f;
}

bool intermediate(unsigned char byte)
{
    return byte >= 0x20 && byte <= 0x2f;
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
            if (byte == '[') {
                state_ = State::csi_start;
                return false;
            }
            if (byte == 'O') {
                state_ = State::ss3;
                return false;
            }
            if (byte == escape && !alt_) {
                alt_ = true;
                return false;
            }
            return character(byte);
        case State::csi_start:
            // The Linux console's F1 to F5: ESC [ [ and one byte. The X10
            // mouse report: ESC [ M and three bytes, whatever they are.
            if (byte == '[' || byte == 'M') {
                state_ = State::tail;
                tail_ = byte == '[' ? 1 : 3;
                return false;
            }
            state_ = State::csi;
            return take(byte);
        case State::csi:
            // rxvt ends its shifted editing keys in '$', an intermediate
            // byte: after a parameter it is the last byte of the key.
            if (byte == '$' && after_parameter_)
                break;
            if (parameter(byte) || intermediate(byte)) {
                after_parameter_ = parameter(byte);
                return false;
            }
            break;
        case State::ss3:
            if (parameter(byte))
                return false;  // a modifier, as in ESC O 2 P for Shift-F1
            break;
        case State::tail:
            if (--tail_ > 0)
                return false;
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
