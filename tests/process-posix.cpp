// Starting, watching and killing the child on POSIX: fork and execve, pipes
// read without blocking, and a process group of its own, so that a kill ends
// whatever it started too.

#include "process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The test's environment with `overrides` put in place of, or beside, its own.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string name = std::string(*entry).substr(0, std::string(*entry).find('=') + 1);
        const bool overridden =
            std::any_of(overrides.begin(), overrides.end(),
                        [&](const std::string& o) { return o.compare(0, name.size(), name) == 0; });
        if (!overridden)
            env.emplace_back(*entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Appends what `fd` holds now to `into`, and the size of each read to
// `writes` if given (a socket of packets gives one packet a read); closes
// `fd` and sets it to -1 at its end.
void read_available(int& fd, std::string& into, std::vector<size_t>* writes)
{
    char bytes[65536];  // more than any one write of the program: a packet is never cut
    for (;;) {
        const ssize_t got = read(fd, bytes, sizeof bytes);
        if (got > 0) {
            into.append(bytes, static_cast<size_t>(got));
            if (writes)
                writes->push_back(static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0 || errno != EAGAIN) {
            close(fd);
            fd = -1;
        }
        return;
    }
}

}  // namespace

struct Process::Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    bool out_packets = false;

    void drain(Outcome& outcome)
    {
        if (out >= 0)
            read_available(out, outcome.out, out_packets ? &outcome.writes : nullptr);
        if (err >= 0)
            read_available(err, outcome.err, nullptr);
    }
};

Process::Process(const std::vector<std::string>& command, const Options& options)
    : child_(std::make_unique<Child>())
{
    // The descriptor each standard stream of the child is to be, or -1 for closed.
    int child_side[3] = {-1, -1, -1};
    int parent_side[3] = {-1, -1, -1};
    const Stream* streams[3] = {&options.in, &options.out, &options.err};
    for (int n = 0; n < 3; ++n) {
        switch (streams[n]->kind) {
            case Stream::Kind::captured: {
                int fds[2];
                checked(pipe2(fds, O_CLOEXEC), "pipe2");
                parent_side[n] = n == 0 ? fds[1] : fds[0];
                child_side[n] = n == 0 ? fds[0] : fds[1];
                break;
            }
            case Stream::Kind::packets: {
                int fds[2];
                checked(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), "socketpair");
                parent_side[n] = fds[0];
                child_side[n] = fds[1];
                break;
            }
            case Stream::Kind::null:
                child_side[n] = checked(open("/dev/null", O_RDWR | O_CLOEXEC), "open /dev/null");
                break;
            case Stream::Kind::full:
                child_side[n] = checked(open("/dev/full", O_WRONLY | O_CLOEXEC), "open /dev/full");
                break;
            case Stream::Kind::closed:
                break;
            case Stream::Kind::console_input:
                throw std::runtime_error("a Windows console's input is Windows's alone");
            case Stream::Kind::broken: {
                int fds[2];
                checked(pipe2(fds, O_CLOEXEC), "pipe2");
                close(fds[0]);
                child_side[n] = fds[1];
                break;
            }
            case Stream::Kind::handle:
                child_side[n] = static_cast<int>(streams[n]->handle);
                break;
        }
    }

    std::vector<std::string> argv_strings = command;
    argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env_strings = environment_with(options.env);
    std::vector<char*> argv = pointers_to(argv_strings);
    std::vector<char*> envp = pointers_to(env_strings);

    const pid_t pid = checked(fork(), "fork");
    if (pid == 0) {
        // A group of its own, so that a timeout ends whatever it started too.
        setpgid(0, 0);
        // Move every source out of 0..2 first, so that none is overwritten.
        int high[3];
        for (int n = 0; n < 3; ++n)
            high[n] = child_side[n] < 0 ? -1 : fcntl(child_side[n], F_DUPFD_CLOEXEC, 10);
        for (int n = 0; n < 3; ++n) {
            if (high[n] < 0)
                close(n);
            else
                dup2(high[n], n);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }

    for (int n = 0; n < 3; ++n) {
        if (streams[n]->kind != Stream::Kind::handle && child_side[n] >= 0)
            close(child_side[n]);
    }
    // Nothing is written to the child: its captured input ends at once.
    if (parent_side[0] >= 0)
        close(parent_side[0]);
    child_->pid = pid;
    child_->out = parent_side[1];
    child_->err = parent_side[2];
    child_->out_packets = options.out.kind == Stream::Kind::packets;
    for (int fd : {child_->out, child_->err}) {
        if (fd >= 0)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

Process::~Process()
{
    if (child_->pid > 0)
        kill();
    for (int fd : {child_->out, child_->err}) {
        if (fd >= 0)
            close(fd);
    }
}

void Process::kill()
{
    ::kill(-child_->pid, SIGKILL);
    ::kill(child_->pid, SIGKILL);
    waitpid(child_->pid, nullptr, 0);
    child_->pid = -1;
    child_->drain(outcome_);
}

bool Process::collect(Bound wait)
{
    if (child_->pid < 0)
        return true;
    pollfd fds[2];
    nfds_t count = 0;
    for (int fd : {child_->out, child_->err}) {
        if (fd >= 0)
            fds[count++] = {fd, POLLIN, 0};
    }
    poll(fds, count, static_cast<int>(wait.count()));
    child_->drain(outcome_);

    int status = 0;
    if (waitpid(child_->pid, &status, WNOHANG) != child_->pid)
        return false;
    child_->pid = -1;
    if (WIFEXITED(status))
        outcome_.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome_.signal = WTERMSIG(status);
    // Whatever it wrote before it ended is in the pipes by now.
    child_->drain(outcome_);
    return true;
}
