#include "process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int checked(int result, const char* what)
{
    if (result < 0)
        throw std::runtime_error(std::string(what) + " failed");
    return result;
}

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

// Appends what `fd` holds now to `into`; closes it and sets it to -1 at its end.
void read_available(int& fd, std::string& into)
{
    char bytes[4096];
    for (;;) {
        const ssize_t got = read(fd, bytes, sizeof bytes);
        if (got > 0) {
            into.append(bytes, static_cast<size_t>(got));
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

Process::Process(const std::vector<std::string>& command, const Options& options)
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
            case Stream::Kind::null:
                child_side[n] = checked(open("/dev/null", O_RDWR | O_CLOEXEC), "open /dev/null");
                break;
            case Stream::Kind::full:
                child_side[n] = checked(open("/dev/full", O_WRONLY | O_CLOEXEC), "open /dev/full");
                break;
            case Stream::Kind::closed:
                break;
            case Stream::Kind::fd:
                child_side[n] = streams[n]->fd;
                break;
        }
    }

    std::vector<std::string> argv_strings = command;
    argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env_strings = environment_with(options.env);
    std::vector<char*> argv = pointers_to(argv_strings);
    std::vector<char*> envp = pointers_to(env_strings);

    pid_ = checked(fork(), "fork");
    if (pid_ == 0) {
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
        if (streams[n]->kind != Stream::Kind::fd && child_side[n] >= 0)
            close(child_side[n]);
    }
    // Nothing is written to the child: its captured input ends at once.
    if (parent_side[0] >= 0)
        close(parent_side[0]);
    out_ = parent_side[1];
    err_ = parent_side[2];
    for (int fd : {out_, err_}) {
        if (fd >= 0)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

Process::~Process()
{
    if (pid_ > 0)
        kill_child();
    for (int fd : {out_, err_}) {
        if (fd >= 0)
            close(fd);
    }
}

void Process::kill_child()
{
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void Process::drain()
{
    if (out_ >= 0)
        read_available(out_, outcome_.out);
    if (err_ >= 0)
        read_available(err_, outcome_.err);
}

bool Process::collect(int wait_ms)
{
    if (pid_ < 0)
        return true;
    pollfd fds[2];
    nfds_t count = 0;
    for (int fd : {out_, err_}) {
        if (fd >= 0)
            fds[count++] = {fd, POLLIN, 0};
    }
    poll(fds, count, wait_ms);
    drain();

    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_)
        return false;
    pid_ = -1;
    if (WIFEXITED(status))
        outcome_.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome_.signal = WTERMSIG(status);
    // Whatever it wrote before it ended is in the pipes by now.
    drain();
    return true;
}

bool Process::wait_for_err(const std::string& text, Bound bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (outcome_.err.find(text) == std::string::npos) {
        if (collect(10))
            return outcome_.err.find(text) != std::string::npos;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    }
    return true;
}

Outcome Process::finish(Bound bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!collect(10)) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill_child();
            outcome_.timed_out = true;
            drain();
            break;
        }
    }
    return outcome_;
}

Outcome run(const std::vector<std::string>& command, const Options& options, Bound bound)
{
    return Process(command, options).finish(bound);
}
