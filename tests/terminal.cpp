#include "terminal.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// What the session leader tells the test: the job's pid once it runs, then
// what becomes of the job.
struct Message {
    int started;  // the job's pid in the first message, 0 after it
    JobEvent event;
};

constexpr char resume_command = 'f';
constexpr char background_command = 'b';

bool wait_readable(int fd, int wait_ms)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, wait_ms) > 0;
}

void tell(int events, const Message& message)
{
    if (write(events, &message, sizeof message) != sizeof message)
        _exit(1);
}

// Where one output stream of the job goes.
int output_fd(JobSetup::Output output, int tty, int piped, int other)
{
    switch (output) {
        case JobSetup::Output::other_terminal:
            return other;
        case JobSetup::Output::pipe:
            return piped;
        case JobSetup::Output::full:
            return open("/dev/full", O_WRONLY | O_CLOEXEC);
        case JobSetup::Output::broken_pipe: {
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) != 0)
                _exit(1);
            close(fds[0]);
            return fds[1];
        }
        case JobSetup::Output::closed:
            return -1;
        case JobSetup::Output::terminal:
            break;
    }
    return tty;
}

// Makes `fd` the standard descriptor `standard`, or closes that one for -1.
void make_standard(int fd, int standard)
{
    if (fd < 0)
        close(standard);
    else
        dup2(fd, standard);
}

// Lets what was typed at the terminal arrive in its line discipline: a poll
// of the terminal end that finds nothing to read first waits for the kernel
// worker that brings typed bytes in (Linux's n_tty).
void let_typed_arrive(int terminal)
{
    pollfd input = {terminal, POLLIN, 0};
    poll(&input, 1, 0);
}

// Fills descriptors 3 to 1,023 with /dev/null, open across exec, raising the
// limit above them where it is lower: the next descriptor opened is 1,024.
void leak_descriptors_to_1023()
{
    constexpr int last = 1023;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < last + 64) {
        limit.rlim_cur = last + 64;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(126);
    }
    const int null_fd = open("/dev/null", O_RDWR);
    for (int fd = STDERR_FILENO + 1; fd <= last; ++fd) {
        if (fd != null_fd && dup2(null_fd, fd) != fd)
            _exit(126);
    }
}

// Another reader of the terminal in the job: it waits until there is input,
// as the program does, then takes a byte of it, until the job is ended.
[[noreturn]] void read_along(int tty)
{
    for (;;) {
        pollfd input = {tty, POLLIN, 0};
        char byte;
        if (poll(&input, 1, -1) < 0 || (input.revents & POLLIN && read(tty, &byte, 1) <= 0))
            _exit(0);
    }
}

// The job's environment: the test's own, with the locale as the case sets it.
void set_environment(const std::vector<std::string>& env)
{
    std::vector<std::string> locale_names;
    for (char** entry = environ; *entry; ++entry) {
        const std::string name = std::string(*entry).substr(0, std::string(*entry).find('='));
        if (name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0)
            locale_names.push_back(name);
    }
    for (const std::string& name : locale_names)
        unsetenv(name.c_str());
    for (const std::string& entry : env) {
        const size_t at = entry.find('=');
        setenv(entry.substr(0, at).c_str(), entry.substr(at + 1).c_str(), 1);
    }
}

// Carries out the test's next command, which has come: the job resumed in
// the foreground or in the background; or, once the test is done with the
// session leader, `whole` (the job's group, or its program alone) killed and
// the leader gone.
void obey(int commands, int tty, pid_t job, pid_t whole)
{
    char command = 0;
    if (read(commands, &command, 1) != 1) {  // the test is done with us
        kill(whole, SIGKILL);
        waitpid(job, nullptr, 0);
        _exit(0);
    }
    if (command == resume_command)
        tcsetpgrp(tty, job);
    if (command == resume_command || command == background_command)
        kill(-job, SIGCONT);
}

// The session leader of a job whose program has a parent of its own: it
// resumes the job on request, and tells the test once the program is gone.
[[noreturn]] void lead_orphaned_job(int tty, pid_t job, int commands, int events, int alive)
{
    for (;;) {
        pollfd asked[] = {{commands, POLLIN, 0}, {alive, POLLIN, 0}};
        if (poll(asked, 2, -1) < 0)
            continue;
        if (asked[1].revents != 0) {
            tell(events, {0, {JobEvent::Kind::gone, 0}});
            alive = -1;
        }
        if (asked[0].revents != 0)
            obey(commands, tty, job, -job);
        waitpid(job, nullptr, WNOHANG);  // the program's parent, once it has exited
    }
}

// The program itself, in the forked child, as a shell starts a command.
[[noreturn]] void start_program(const std::string& program, const JobSetup& setup, int tty, int in,
                                int out, int err, const int (&shell_signals)[6])
{
    for (int sig : shell_signals)
        signal(sig, SIG_DFL);
    for (int sig : setup.ignored)
        signal(sig, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : setup.blocked)
        sigaddset(&blocked, sig);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    if (setup.nonblocking)
        fcntl(tty, F_SETFL, fcntl(tty, F_GETFL) | O_NONBLOCK);
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    set_environment(setup.env);
    if (setup.other_reader && fork() == 0)
        read_along(tty);
    if (setup.blocked_reader && fork() == 0) {
        char byte;
        _exit(read(tty, &byte, 1) == 1 ? 0 : 1);
    }
    make_standard(in, 0);
    make_standard(out, 1);
    make_standard(err, 2);
    if (setup.descriptors_to_1023)
        leak_descriptors_to_1023();
    if (setup.locales_hidden && !hide_installed_locales())
        _exit(126);
    if (setup.open_files > 0) {
        // As a shell starts it: the standard three open, no other.
        for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd)
            close(fd);
        const rlimit open_files = {static_cast<rlim_t>(setup.open_files),
                                   static_cast<rlim_t>(setup.open_files)};
        if (setrlimit(RLIMIT_NOFILE, &open_files) != 0)
            _exit(126);
    }
    if (setup.behind_shell)
        execl("/bin/sh", "sh", "-c", "\"$0\"; exit $?", program.c_str(),
              static_cast<char*>(nullptr));
    else
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// The program's parent of its own, in the job's process group: it tells the
// test which process the program is, and when it stops, and then exits, so
// that nothing in the session is the parent of the job any more. `alive` is
// held open by the program alone once this is gone.
[[noreturn]] void parent_until_stopped(pid_t program, int events)
{
    tell(events, {program, {}});
    int status = 0;
    while (waitpid(program, &status, WUNTRACED) == program) {
        if (WIFSTOPPED(status)) {
            tell(events, {0, {JobEvent::Kind::stopped, WSTOPSIG(status)}});
            _exit(0);
        }
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
    }
    _exit(1);
}

// The shell's side, in the forked child: take the terminal, run the program
// as a job, report what becomes of it, and resume it on request. It outlives
// a hang-up of the terminal, so as to tell what became of the job.
[[noreturn]] void lead_session(const std::string& slave_name, const std::string& program,
                               const JobSetup& setup, int commands, int events, int piped,
                               const std::string& other_name)
{
    setsid();
    const int tty = open(slave_name.c_str(), O_RDWR | O_CLOEXEC);
    ioctl(tty, TIOCSCTTY, 0);
    const int shell_signals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP};
    for (int sig : shell_signals)
        signal(sig, SIG_IGN);
    const int other =
        other_name.empty() ? -1 : open(other_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int out = output_fd(setup.out, tty, piped, other);
    const int err = output_fd(setup.err, tty, piped, other);
    const int in = setup.input_from_other_terminal ? other : tty;
    const bool own_group = setup.start != JobSetup::Start::orphaned;
    const bool in_front = setup.start == JobSetup::Start::foreground;
    // Where the program has a parent of its own: the end of a pipe that only
    // the program holds open, which is how its end is seen.
    int alive[2] = {-1, -1};
    if (setup.parent_exits_when_stopped && pipe(alive) != 0)
        _exit(1);

    const pid_t job = fork();
    if (job == 0) {
        if (own_group)
            setpgid(0, 0);
        if (own_group && in_front)
            tcsetpgrp(tty, getpid());
        if (setup.parent_exits_when_stopped) {
            close(alive[0]);
            const pid_t child = fork();
            if (child != 0) {
                close(alive[1]);
                parent_until_stopped(child, events);
            }
        }
        start_program(program, setup, tty, in, out, err, shell_signals);
    }
    if (own_group)
        setpgid(job, job);
    if (own_group && in_front)
        tcsetpgrp(tty, job);
    if (setup.parent_exits_when_stopped) {
        close(alive[1]);
        lead_orphaned_job(tty, job, commands, events, alive[0]);
    }
    tell(events, {job, {}});

    char command_byte = 0;
    for (;;) {
        if (wait_readable(commands, 10))
            obey(commands, tty, job, own_group ? -job : job);
        int status = 0;
        if (waitpid(job, &status, WNOHANG | WUNTRACED) != job)
            continue;
        if (WIFSTOPPED(status)) {
            tcsetpgrp(tty, getpgrp());
            tell(events, {0, {JobEvent::Kind::stopped, WSTOPSIG(status)}});
        } else if (WIFEXITED(status) || WIFSIGNALED(status)) {
            tell(events,
                 {0, WIFEXITED(status) ? JobEvent{JobEvent::Kind::exited, WEXITSTATUS(status)}
                                       : JobEvent{JobEvent::Kind::killed, WTERMSIG(status)}});
            // The session, and with it the terminal's input, lasts until the
            // test is done: keys typed after the job's end stay for the shell.
            if (own_group)
                kill(-job, SIGKILL);  // whatever the job left behind
            while (read(commands, &command_byte, 1) == 1) {
            }
            _exit(0);
        }
    }
}

}  // namespace

int unread_at(int terminal)
{
    let_typed_arrive(terminal);
    int count = 0;
    ioctl(terminal, FIONREAD, &count);
    return count;
}

bool hide_installed_locales()
{
#ifdef __linux__
    // Private first, so that the empty directory is seen in this namespace alone.
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("none", "/usr/lib/locale", "tmpfs", MS_RDONLY, nullptr) == 0;
#else
    return false;
#endif
}

bool locale_installed(const std::string& name)
{
    const locale_t locale = newlocale(LC_ALL_MASK, name.c_str(), nullptr);
    if (locale == nullptr)
        return false;
    freelocale(locale);
    return true;
}

Pty open_pty()
{
    const int master = checked(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt");
    checked(grantpt(master), "grantpt");
    checked(unlockpt(master), "unlockpt");
    const std::string name = ptsname(master);
    const int slave = checked(open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC), "open pty");
    return {master, slave, name};
}

TerminalJob::TerminalJob(const std::string& program, const JobSetup& setup)
{
    const Pty pty = open_pty();
    master_ = pty.master;
    slave_ = pty.slave;
    if (setup.tostop) {
        termios settings{};
        checked(tcgetattr(slave_, &settings), "tcgetattr");
        settings.c_lflag |= TOSTOP;
        checked(tcsetattr(slave_, TCSANOW, &settings), "tcsetattr");
    }
    checked(tcgetattr(slave_, &initial_), "tcgetattr");

    if (!setup.typed_ahead.empty())
        type(setup.typed_ahead);

    int command_pipe[2];
    int event_pipe[2];
    int piped[2] = {-1, -1};
    checked(pipe2(command_pipe, O_CLOEXEC), "pipe2");
    checked(pipe2(event_pipe, O_CLOEXEC), "pipe2");
    if (setup.out == JobSetup::Output::pipe || setup.err == JobSetup::Output::pipe)
        checked(pipe2(piped, O_CLOEXEC), "pipe2");
    if (setup.input_from_other_terminal || setup.out == JobSetup::Output::other_terminal ||
        setup.err == JobSetup::Output::other_terminal) {
        other_ = open_pty();
        fcntl(other_.master, F_SETFL, fcntl(other_.master, F_GETFL) | O_NONBLOCK);
        if (setup.other_output_stopped)
            checked(tcflow(other_.slave, TCOOFF), "tcflow");
    }
    if (setup.other_flooded) {
        flood_ = checked(fork(), "fork");
        if (flood_ == 0) {
            close(master_);
            close(other_.master);
            const std::string lines(4096, 'y');
            while (write(other_.slave, lines.data(), lines.size()) > 0)
                std::this_thread::sleep_for(1ms);
            _exit(0);
        }
    }

    leader_ = checked(fork(), "fork");
    if (leader_ == 0) {
        close(master_);
        close(slave_);
        close(command_pipe[1]);
        close(event_pipe[0]);
        if (piped[0] >= 0)
            close(piped[0]);
        lead_session(pty.slave_name, program, setup, command_pipe[0], event_pipe[1], piped[1],
                     other_.slave_name);
    }
    close(command_pipe[0]);
    close(event_pipe[1]);
    if (piped[1] >= 0) {
        close(piped[1]);
        piped_ = piped[0];
        fcntl(piped_, F_SETFL, fcntl(piped_, F_GETFL) | O_NONBLOCK);
    }
    commands_ = command_pipe[1];
    events_ = event_pipe[0];
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    Message started{};
    if (!wait_readable(events_, 5000) ||
        read(events_, &started, sizeof started) != sizeof started || started.started <= 0)
        throw std::runtime_error("the job did not start");
    job_ = started.started;
}

TerminalJob::~TerminalJob()
{
    close(commands_);  // the leader ends the job and itself
    end_flood();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (waitpid(leader_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(job_, SIGKILL);
            kill(leader_, SIGKILL);
            waitpid(leader_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    close(events_);
    if (piped_ >= 0)
        close(piped_);
    close(slave_);
    if (master_ >= 0)
        close(master_);
    if (other_.master >= 0) {
        close(other_.slave);
        close(other_.master);
    }
}

termios TerminalJob::settings() const
{
    termios now{};
    tcgetattr(slave_, &now);
    return now;
}

void TerminalJob::change_settings(const termios& to)
{
    checked(tcsetattr(slave_, TCSANOW, &to), "tcsetattr");
}

bool TerminalJob::wait_for_settings(const std::function<bool(const termios&)>& wanted, Bound bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!wanted(settings())) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        read_screen(5);
    }
    return true;
}

std::string TerminalJob::piped_output()
{
    std::string output;
    char bytes[4096];
    ssize_t got;
    while (piped_ >= 0 && (got = read(piped_, bytes, sizeof bytes)) > 0)
        output.append(bytes, static_cast<size_t>(got));
    return output;
}

std::string TerminalJob::other_screen()
{
    char bytes[4096];
    ssize_t got;
    while (other_.master >= 0 && (got = read(other_.master, bytes, sizeof bytes)) > 0)
        other_screen_.append(bytes, static_cast<size_t>(got));
    return other_screen_;
}

void TerminalJob::type_at_other(const std::string& keys)
{
    if (write(other_.master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("typing at the second terminal failed");
    let_typed_arrive(other_.slave);
}

void TerminalJob::end_flood()
{
    if (flood_ > 0) {
        kill(flood_, SIGKILL);
        waitpid(flood_, nullptr, 0);
        flood_ = -1;
    }
}

void TerminalJob::drain_other(Bound bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char bytes[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        if (wait_readable(other_.master, 5)) {
            while (read(other_.master, bytes, sizeof bytes) > 0) {
            }
        }
    }
}

int TerminalJob::other_unread() const
{
    return unread_at(other_.slave);
}

void TerminalJob::read_screen(int wait_ms)
{
    if (master_ < 0 || !wait_readable(master_, wait_ms))
        return;
    char bytes[4096];
    ssize_t got;
    while ((got = read(master_, bytes, sizeof bytes)) > 0)
        screen_.append(bytes, static_cast<size_t>(got));
}

bool TerminalJob::wait_for_screen(const std::string& text, Bound bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (screen_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        read_screen(10);
    }
    return true;
}

void TerminalJob::type(const std::string& keys)
{
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("typing at the terminal failed");
    // Where nothing typed before is unread, the keys are in the line
    // discipline once this returns, and a later count cannot miss them.
    let_typed_arrive(slave_);
}

int TerminalJob::unread_input() const
{
    // In canonical mode the count leaves out a line not yet ended. What was
    // typed is let in first in the mode as found too, where fewer bytes may
    // count as there to read.
    let_typed_arrive(slave_);
    const termios now = settings();
    termios counting = now;
    counting.c_lflag &= ~ICANON;
    tcsetattr(slave_, TCSANOW, &counting);
    const int count = unread_at(slave_);
    tcsetattr(slave_, TCSANOW, &now);
    return count;
}

void TerminalJob::reset_settings()
{
    tcsetattr(slave_, TCSANOW, &initial_);
}

bool TerminalJob::stty(const std::string& arguments)
{
    const pid_t child = fork();
    if (child == 0) {
        dup2(slave_, STDIN_FILENO);
        execl("/bin/sh", "sh", "-c", ("stty " + arguments).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0)
        return false;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void TerminalJob::hang_up()
{
    close(master_);
    master_ = -1;
}

JobEvent TerminalJob::wait_for_event(Bound bound)
{
    Message message{};
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        read_screen(0);
        if (wait_readable(events_, 10)) {
            if (read(events_, &message, sizeof message) != sizeof message)
                return {};
            read_screen(0);
            return message.event;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return {};
    }
}

void TerminalJob::send(int signal)
{
    kill(job_, signal);
}

void TerminalJob::resume_in_foreground()
{
    command(resume_command);
}

void TerminalJob::resume_in_background()
{
    command(background_command);
}

void TerminalJob::command(char what)
{
    if (write(commands_, &what, 1) != 1)
        throw std::runtime_error("the session leader is gone");
}
