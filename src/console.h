#ifndef PHONEBOOK_CONSOLE_H
#define PHONEBOOK_CONSOLE_H

// Waits until the user presses a key, as the command processor's "pause"
// does. Called once, after all of the program's output. It reports nothing:
// it returns once the key is in, or at once where no one can answer (a
// failure to wait included). A signal that ends a program ends it meanwhile,
// the terminal put back first.
void wait_for_key();

#endif
