// Comparing a terminal's settings on POSIX.
#ifndef PHONEBOOK_TERMINAL_SETTINGS_H
#define PHONEBOOK_TERMINAL_SETTINGS_H

#include <termios.h>

// Whether two settings of a terminal are the same, field by field (a termios
// may hold padding, or fields that tcgetattr does not fill). Only
// async-signal-safe calls, for a fault's signal handler.
bool same_settings(const termios& a, const termios& b);

#endif
