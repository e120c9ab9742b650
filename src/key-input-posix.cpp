// The wait's input on POSIX: one key, read without blocking.

#include "descriptors.h"
#include "key-input.h"
#include "signals.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

KeyInput::KeyInput()
{
    fd_ = open_terminal(STDIN_FILENO, O_RDWR | O_NONBLOCK | O_NOCTTY);
    shared_ = fd_ < 0;
    if (shared_)
        fd_ = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

KeyInput::~KeyInput()
{
    if (fd_ >= 0)
        close(fd_);
}

// A description of the wait's own never blocks; a shared one is read only
// while the terminal holds a byte, and with the signals let through: another
// reader of the job may take the byte the wait saw come, and the read then
// blocks until a signal. A terminal hung up refuses to count (EIO).
Read KeyInput::read(Key& key, const Signals& signals) const
{
    for (;;) {
        int count = 0;
        if (shared_ && ioctl(fd_, FIONREAD, &count) != 0)
            return errno == EIO ? Read::away : Read::more;
        if (shared_ && count <= 0)
            return Read::more;
        unsigned char byte = 0;
        const ssize_t got = shared_ ? signals.read(fd_, &byte, 1) : ::read(fd_, &byte, 1);
        if (got == 1) {
            if (key.take(byte))
                return Read::whole;
            continue;
        }
        if (got < 0 && errno == EIO)
            return Read::away;
        return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ? Read::whole
                                                                                       : Read::more;
    }
}
