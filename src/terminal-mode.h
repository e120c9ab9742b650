// The terminal's mode while the program waits for a key, on POSIX:
// non-canonical without echo, made from the settings the terminal has, and
// those put back as found, only where the terminal is still in the mode the
// wait set (another program of the job may have set its own since, and keeps
// them). A fault's signal handler may put them back too: what it reads is
// never half written, and it makes only async-signal-safe calls.
#ifndef PHONEBOOK_TERMINAL_MODE_H
#define PHONEBOOK_TERMINAL_MODE_H

class TerminalMode {
public:
    // Sets the wait's mode, made from the settings the terminal has, which
    // are the ones to put back: at first, and again after a stop, where the
    // shell or the person at it (stty) may have changed them meanwhile.
    // Where the terminal is still in the wait's own mode (a shell that gave
    // the job its settings back, a stop that nothing put back after), the
    // settings found before stay the ones to put back.
    void enter();

    // Whether the terminal may be in the wait's mode: entered, and not put
    // back since.
    bool entered() const;

    // Whether the terminal, which the wait had set in its mode, shows that a
    // shell has had it since, as during a stop: no longer in the wait's
    // mode, and back in the settings found or in line mode with echo
    // (ICANON and ECHO), as a shell and `stty sane` leave it for a command
    // to be typed, whatever else was changed there. A program that reads
    // keys (a pager) holds the terminal in character mode: its settings are
    // no sign of a stop.
    bool left_by_a_shell() const;

    // Puts the settings found back, only where the program is the foreground
    // job and the terminal is still in the mode the wait set. Static, and
    // async-signal-safe, for a fault's signal handler.
    static void put_back();

private:
    bool entered_once_ = false;
};

#endif
