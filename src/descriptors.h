// The descriptors of the wait for a key on POSIX: every one it opens lies
// above the standard ones, so that one of those that was closed stays closed
// and nothing written to it reaches the terminal; and each closes on exec.
#ifndef PHONEBOOK_DESCRIPTORS_H
#define PHONEBOOK_DESCRIPTORS_H

// Opens `name` on a descriptor above the standard ones.
int open_above_standard(const char* name, int flags);

// Opens the terminal on descriptor `fd` anew, as a file description of the
// program's own, whose flags (O_NONBLOCK) no one else shares: by its name,
// or, where /dev has no node for it (a bare /dev, as in a chroot or a
// container), through /proc/self/fd. The controlling terminal is opened as
// /dev/tty first. -1 where it cannot be opened.
int open_terminal(int fd, int flags);

#endif
