// The prompt's output on POSIX: standard error, through nothing that can block.

#include "descriptors.h"
#include "prompt-output.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool pipe_signal_pending()
{
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

// Drops the SIGPIPE pending (blocked, as the wait keeps it outside its one
// wait): the signal's action set to "ignore" discards it, and is then put
// back as it was.
void drop_pipe_signal()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before;
    if (sigaction(SIGPIPE, &ignore, &before) == 0)
        sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace

PromptOutput::PromptOutput(int tty, bool tty_blocks)
{
    if (fcntl(STDERR_FILENO, F_GETFD) < 0) {
        fd_ = -1;  // closed: the prompt goes nowhere
    } else if (!isatty(STDERR_FILENO)) {
        fd_ = STDERR_FILENO;
    } else if (tcgetsid(STDERR_FILENO) == getsid(0)) {
        // A byte at a time where it blocks: a terminal that says it takes
        // more takes one byte without blocking.
        fd_ = tty_blocks ? STDERR_FILENO : tty;
        bytewise_ = tty_blocks;
    } else {
        own_ = open_terminal(STDERR_FILENO, O_WRONLY | O_NONBLOCK | O_NOCTTY);
        fd_ = own_;  // none: no prompt, rather than one that could hold the program
    }
}

PromptOutput::~PromptOutput()
{
    if (own_ >= 0)
        close(own_);
}

void PromptOutput::show(const std::string& text)
{
    unwritten_ = fd_ >= 0 ? text : "";
}

void PromptOutput::end_line()
{
    show(shown_ ? "\n" : "");
}

int PromptOutput::due() const
{
    return unwritten_.empty() ? -1 : fd_;
}

// A pipe whose reader has gone raises SIGPIPE for the write: that one is the
// program's own, not a signal sent to end it, and is dropped, where none was
// pending before (kill), the prompt given up on as on any other failure.
void PromptOutput::write_some()
{
    const bool sent_before = pipe_signal_pending();
    const ssize_t wrote = write(fd_, unwritten_.data(), bytewise_ ? 1 : unwritten_.size());
    if (wrote > 0) {
        unwritten_.erase(0, static_cast<std::size_t>(wrote));
        shown_ = true;
    } else if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        if (errno == EPIPE && !sent_before)
            drop_pipe_signal();
        unwritten_.clear();  // nowhere to show it; the wait goes on all the same
    }
}
