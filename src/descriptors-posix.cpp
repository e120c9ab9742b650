// The wait's own descriptors on POSIX.

#include "descriptors.h"

#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

int open_above_standard(const char* name, int flags)
{
    const int fd = open(name, flags | O_CLOEXEC);
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    // open takes the lowest free number, so with standard input closed it returns 0; the copy
    // lands on 3 or higher, and closing the first leaves 0 closed again.
    const int above = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return above;
}

int open_terminal(int fd, int flags)
{
    const pid_t session = getsid(0);
    // Both calls give -1 on failure; without the first test two failures would match as one
    // session.
    if (session >= 0 && tcgetsid(fd) == session) {
        const int tty = open_above_standard("/dev/tty", flags);
        if (tty >= 0)
            return tty;
    }
    const char* name = ttyname(fd);
    const int named = name ? open_above_standard(name, flags) : -1;
    if (named >= 0)
        return named;
    // Opening this link makes a new file description, where dup would share the flags of fd.
    return open_above_standard(("/proc/self/fd/" + std::to_string(fd)).c_str(), flags);
}
