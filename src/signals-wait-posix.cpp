// The one wait of the wait for a key on POSIX, where the signals it notes
// reach it: ppoll where the system has it, else pselect.

#include "signals.h"

#include <cerrno>

#include <unistd.h>

#ifdef PHONEBOOK_HAVE_PPOLL
#include <poll.h>
#else
#include <sys/select.h>
#endif

Ready Signals::wait(int read_fd, int write_fd, const timespec* timeout) const
{
    // The mask is swapped for the wait's inside the call itself, so that a
    // signal that comes just before it still ends it.
#ifdef PHONEBOOK_HAVE_PPOLL
    pollfd asked[] = {{read_fd, POLLIN, 0}, {write_fd, POLLOUT, 0}};  // -1: left out
    const int count = ppoll(asked, 2, timeout, &waiting_);
    // A hang-up or an error is for the read or the write to find.
    const short ended = POLLHUP | POLLERR | POLLNVAL;
    const bool readable = count > 0 && (asked[0].revents & (POLLIN | ended)) != 0;
    const bool writable = count > 0 && (asked[1].revents & (POLLOUT | ended)) != 0;
#else
    // An fd_set holds descriptors below FD_SETSIZE only.
    if (read_fd >= FD_SETSIZE || write_fd >= FD_SETSIZE) {
        errno = EINVAL;
        return {-1, false, false};
    }
    fd_set readable_set;
    fd_set writable_set;
    FD_ZERO(&readable_set);
    FD_ZERO(&writable_set);
    if (read_fd >= 0)
        FD_SET(read_fd, &readable_set);
    if (write_fd >= 0)
        FD_SET(write_fd, &writable_set);
    const int highest = read_fd > write_fd ? read_fd : write_fd;
    const int count =
        pselect(highest + 1, &readable_set, &writable_set, nullptr, timeout, &waiting_);
    const bool readable = count > 0 && read_fd >= 0 && FD_ISSET(read_fd, &readable_set);
    const bool writable = count > 0 && write_fd >= 0 && FD_ISSET(write_fd, &writable_set);
#endif
    if (count > 0) {
        sigprocmask(SIG_SETMASK, &waiting_, nullptr);
        sigprocmask(SIG_SETMASK, &blocked_, nullptr);
    }
    return {count, readable, writable};
}

ssize_t Signals::read(int fd, void* buffer, size_t size) const
{
    sigset_t before;
    sigprocmask(SIG_SETMASK, &waiting_, &before);
    // A signal that came as the mask changed is noted already: not read.
    const ssize_t got = noted() ? (errno = EINTR, -1) : ::read(fd, buffer, size);
    const int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return got;
}
