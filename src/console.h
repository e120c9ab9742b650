#ifndef PHONEBOOK_CONSOLE_H
#define PHONEBOOK_CONSOLE_H

// Waits until the user presses a key, as the command processor's "pause"
// does. Called once, after all of the program's output. It reports nothing:
// whatever happens while waiting, the program goes on.
void wait_for_key();

#endif
