// The terminal's input for the wait for a key on POSIX: a descriptor of the
// wait's own on standard input's terminal, from which one key is read and
// never more, without ever blocking.
#ifndef PHONEBOOK_KEY_INPUT_H
#define PHONEBOOK_KEY_INPUT_H

#include "key.h"

class Signals;

// What a read of the key came to.
enum class Read {
    more,   // the key is not whole yet: the rest, if any, has not come
    whole,  // the key is whole, or the terminal has nothing more to give (a hang-up)
    away,   // refused (EIO): from the background, as an orphan, or the terminal is gone
};

class KeyInput {
public:
    // Opens standard input's terminal anew, as a non-blocking file
    // description of the program's own, so that no flag that others share
    // is changed (descriptors.h). Where it cannot be opened anew (a bare
    // chroot, with neither /dev/tty nor /proc), a descriptor of standard
    // input's own description serves, its flags left as they are: then it
    // blocks (shared()), and is read only once a byte is there.
    KeyInput();
    ~KeyInput();
    KeyInput(const KeyInput&) = delete;
    KeyInput& operator=(const KeyInput&) = delete;

    // -1 where neither could be had.
    int fd() const { return fd_; }
    // Whether fd() shares standard input's file description, and blocks.
    bool shared() const { return shared_; }

    // Reads what has come of the key into `key`, never more than the key.
    // A refused read is no key: where the program stands is for the wait to
    // look at. A shared description is read through `signals`, so that a
    // read that blocks still ends at a signal.
    Read read(Key& key, const Signals& signals) const;

private:
    int fd_ = -1;
    bool shared_ = false;
};

#endif
