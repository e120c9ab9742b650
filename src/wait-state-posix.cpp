// The state that the wait for a key shares with its signal handlers, on POSIX.

#include "wait-state.h"

volatile sig_atomic_t WaitState::ending = 0;
volatile sig_atomic_t WaitState::suspended = 0;
volatile sig_atomic_t WaitState::continued = 0;
volatile sig_atomic_t WaitState::background = 0;
volatile sig_atomic_t WaitState::parent_left = 0;
void (*volatile WaitState::before_fault_end)() = nullptr;

termios WaitState::found;
termios WaitState::set[2];
volatile sig_atomic_t WaitState::in_use = 0;
volatile sig_atomic_t WaitState::changed = 0;
