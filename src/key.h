// What one key is: the bytes that a terminal sends for one key press, fed in
// a byte at a time as they come. No input or output, no signals, no locale:
// the terminal's encoding is handed in.
//
// A key is
// - a character, as many bytes as the encoding's own structure gives it:
//   UTF-8 by its lead byte; GBK two bytes, GB18030's four-byte form four;
//   a byte that cannot begin a character is a key by itself;
// - an escape sequence: CSI (ESC [, parameters and intermediates, then a
//   final byte), as arrows and most function keys send; SS3 (ESC O and one
//   byte), as F1 to F4 do;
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

    enum class State { none, escape, csi, ss3, character, whole };
    Encoding encoding_;
    State state_ = State::none;
    bool alt_ = false;   // ESC ESC: Alt and a key that is itself an escape sequence
    int taken_ = 0;      // bytes of the character so far
    int character_ = 0;  // bytes the character has, once its structure says
};

#endif
