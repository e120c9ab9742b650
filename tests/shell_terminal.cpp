/*
 * Runs a shell on a pseudo-terminal and plays the person at it: keys go in at the master side, and
 * what the terminal shows is gathered into one growing text. Nothing reads in the background, so
 * that text grows only while a method calls read_screen(). mark() notes a position in it and the
 * waits search from there, so a test marks before typing what it waits for. The shell leads a
 * session of its own, by which its jobs are found and, at the end, killed.
 */
#include "shell_terminal.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "terminal.h"

ShellTerminal::ShellTerminal(const std::vector<std::string>& command,
                             const std::vector<std::string>& env)
{
    const Pty pty = open_pty();
    master_ = pty.master;
    slave_ = pty.slave;
    tty_name_ = pty.slave_name;
    const winsize size = {24, 80, 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
    // Without this the loop in read_screen() would block once the output is drained, and type()
    // could not turn to reading when the terminal takes no more.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::vector<std::string> environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/",
                                            "TERM=dumb", "PS1=" + shell_prompt};
    environment.insert(environment.end(), env.begin(), env.end());
    shell_ = checked(fork(), "fork");
    if (shell_ == 0) {
        // The new session has no controlling terminal, so the open below can make this one it. Its
        // id is the shell's pid, which the destructor and running() compare with.
        setsid();
        const int tty = open(tty_name_.c_str(), O_RDWR);  // the session's controlling terminal
        if (tty < 0)
            _exit(126);
        for (int fd = 0; fd <= 2; ++fd)
            dup2(tty, fd);
        // Ignored signals and the signal mask survive execve, so both are reset lest the shell
        // inherit the test runner's.
        for (int sig = 1; sig < NSIG; ++sig)
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<char*> argv;
        for (const std::string& argument : command)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        // execve does not search PATH, so the command's first element must be a path.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
}

ShellTerminal::~ShellTerminal()
{
    // Jobs may sit in process groups of their own, so they are sought by session. The shell is
    // reaped last: until then its pid, the session's id, cannot be reused. For a process already
    // gone getsid() gives -1, which does not match.
    const pid_t session = shell_;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos) {
            const pid_t pid = std::stoi(name);
            if (pid != session && getsid(pid) == session)
                kill(pid, SIGKILL);
        }
    }
    kill(shell_, SIGKILL);
    waitpid(shell_, nullptr, 0);
    close(master_);
    close(slave_);
}

void ShellTerminal::read_screen(int wait_ms)
{
    pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0)
        return;
    char buffer[4096];
    ssize_t got;
    while ((got = read(master_, buffer, sizeof buffer)) > 0)
        screen_.append(buffer, static_cast<size_t>(got));
}

void ShellTerminal::type(const std::string& keys)
{
    for (size_t done = 0; done < keys.size();) {
        const ssize_t wrote = write(master_, keys.data() + done, keys.size() - done);
        // A full terminal refuses the write; draining its output lets a shell that is blocked on
        // writing go on to read its input.
        if (wrote > 0)
            done += static_cast<size_t>(wrote);
        else
            read_screen(10);
    }
}

void ShellTerminal::mark()
{
    // Output that has already arrived is taken in first, so that it falls before the mark.
    read_screen(0);
    marked_ = screen_.size();
}

bool ShellTerminal::wait_for_screen(const std::string& text, Bound bound)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // The text is sought before the clock is read, and from the mark each time, so a match
        // split between two reads is still found.
        if (screen_.find(text, marked_) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        read_screen(10);
    }
}

const std::string& ShellTerminal::screen()
{
    read_screen(0);
    return screen_;
}

std::string ShellTerminal::settings_for_commands(Bound bound)
{
    mark();
    // Quoted apart so that the line's own echo does not answer for it.
    type("echo \"<\"\"$(stty -g)>\"\n");
    // The closing bracket is required so that an answer only partly read does not match.
    static const std::regex answer("<([0-9a-f:]+)>");
    const auto until = std::chrono::steady_clock::now() + bound;
    std::smatch found;
    for (;;) {
        // The match holds iterators into this string, so the result is copied out while it still
        // lives.
        const std::string since = screen_.substr(marked_);
        if (std::regex_search(since, found, answer))
            return found[1];
        if (std::chrono::steady_clock::now() >= until)
            return "";
        read_screen(10);
    }
}

std::vector<pid_t> ShellTerminal::running(const std::string& name) const
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            getsid(std::stoi(pid)) != shell_)
            continue;
        std::string comm;
        std::string stat;
        std::getline(std::ifstream(entry.path() / "comm"), comm);
        std::getline(std::ifstream(entry.path() / "stat"), stat);
        // The name in parentheses may itself hold a parenthesis, so the last one counts: in "42
        // (a) b) S 1" it is at 8 and the state at 10. Z marks a process that has ended but is not
        // yet reaped.
        const size_t name_end = stat.rfind(')');
        if (comm == name && name_end != std::string::npos && stat.size() > name_end + 2 &&
            stat[name_end + 2] != 'Z')
            found.push_back(std::stoi(pid));
    }
    return found;
}

termios ShellTerminal::settings() const
{
    // Zeroed first, so a failed tcgetattr gives all zeros rather than stray values.
    termios t{};
    tcgetattr(slave_, &t);
    return t;
}

std::string installed_shell(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}
