// What one key is: the bytes that a terminal sends for one key press, fed in
// a byte at a time as they come. No input or output, no signals, no locale:
// the terminal's encoding is handed in.
//
// A key is
// - a character, as many bytes as the encoding's own structure gives it:
//   UTF-8 by its lead byte; GBK two bytes, GB18030's four-byte form four;
//   a byte that cannot begin a character is a key by itself;
// - an escape sequence, one of
//   - CSI: ESC [, parameter bytes (0x30 to 0x3F) and intermediate bytes
//     (0x20 to 0x2F), then a final byte, any other; as arrows and most
//     function keys send it, rxvt's Ctrl keys ending in '^' and '@' too.
//     rxvt ends its Shift keys in '$', an intermediate byte: '$' right
//     after a parameter byte is the last byte (ESC [ 3 $, Shift-Delete);
//   - the Linux console's F1 to F5: ESC [ [ and one byte;
//   - the X10 mouse report: ESC [ M and exactly three bytes, whatever they
//     are (the button and the position), as a terminal that an earlier
//     program left reporting the mouse sends a click;
//   - SS3: ESC O, parameter bytes, then one byte, any other; as F1 to F4
//     send it (ESC O P), some terminals with a modifier (ESC O 2 P,
//     ESC O 1 ; 2 P for Shift-F1);
// - ESC and the key after it, as Alt and a key send it (the key an escape
//   sequence too);
// - or Escape alone, which sends nothing after it: whoever reads decides,
//   by a deadline, that no more of the key is coming.
#ifndef PHONEBOOK_KEY_H
#define PHONEBOOK_KEY_H

#include "encoding.h"

class Key {
public:
    explicit Key(Encoding encoding) : encoding_(encoding) {}

    // Whether the key has begun: a byte of it has been taken.
    bool begun() const { return state_ != State::none; }

    // Takes the next byte of the key; true once the key is whole. A whole
    // key takes no more bytes.
    bool take(unsigned char byte);

private:
    bool character(unsigned char byte);

    // csi_start: ESC [ and nothing after it yet; tail: a number of bytes
    // of any value left to take.
    enum class State { none, escape, csi_start, csi, ss3, tail, character, whole };
    Encoding encoding_;
    State state_ = State::none;
    bool alt_ = false;              // ESC ESC: Alt and a key that is itself an escape sequence
    bool after_parameter_ = false;  // CSI: the last byte taken was a parameter byte
    int tail_ = 0;                  // bytes left to take in State::tail
    int taken_ = 0;                 // bytes of the character so far
    int character_ = 0;             // bytes the character has, once its structure says
};

#endif
