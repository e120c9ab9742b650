// Runs a program as a child process with its standard streams set up as a
// test needs them, and collects what it wrote and how it ended. Every wait is
// bounded: a child that outlives its bound is killed, with whatever it
// started, and reported as such.
//
// process-posix.cpp and process-win32.cpp start, watch and kill the child on
// each platform; process.cpp holds the bounded waits that both share.
#ifndef PHONEBOOK_TESTS_PROCESS_H
#define PHONEBOOK_TESTS_PROCESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Bound = std::chrono::milliseconds;

// Returns `result`, or throws when a system call failed (returned < 0).
int checked(int result, const char* what);

// Where one standard stream of the child goes.
struct Stream {
    enum class Kind { captured, packets, null, full, closed, broken, console_input, handle };
    Kind kind;
    std::intptr_t handle = -1;

    // A pipe the test reads; as standard input, one that ends at once.
    static Stream captured() { return {Kind::captured}; }
    // Output only: captured, with each write the child makes kept apart
    // (Outcome::writes): a socket of packets, or a message-mode named pipe.
    static Stream packets() { return {Kind::packets}; }
    static Stream null() { return {Kind::null}; }  // /dev/null, or NUL
    // /dev/full, where every write fails. POSIX only: Windows has no such device.
    static Stream full() { return {Kind::full}; }
    static Stream closed() { return {Kind::closed}; }
    // Output only: a pipe whose reading end is closed before the child starts.
    static Stream broken() { return {Kind::broken}; }
    // Output only, Windows: the input of the test's console (CONIN$), a
    // console handle that takes no output.
    static Stream console_input() { return {Kind::console_input}; }
    // A descriptor of the test's own (on Windows a HANDLE), lent to the child.
    static Stream of(std::intptr_t handle) { return {Kind::handle, handle}; }
};

// The arguments and environment are narrow strings as the platform's C
// runtime hands them to main(): bytes on POSIX, the ANSI code page on Windows.
// The command is a path as CMake names it: bytes on POSIX, UTF-8 on Windows,
// whose ANSI code page may not hold the characters of the build's path.
struct Options {
    std::vector<std::string> args;  // after the command itself
    std::vector<std::string> env;   // "NAME=value", on top of the test's own environment
    Stream in = Stream::null();
    Stream out = Stream::captured();
    Stream err = Stream::captured();
    // Windows: false starts the child with no console at all (DETACHED_PROCESS).
    bool console = true;
};

struct Outcome {
    std::string out;
    std::string err;
    std::vector<std::size_t> writes;  // the size of each write to a Stream::packets() output
    int exit_code = -1;               // when it exited
    int signal = 0;                   // when a signal ended it (POSIX)
    bool timed_out = false;
};

class Process {
public:
    Process(const std::vector<std::string>& command, const Options& options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Waits for the child to end, killing it if it outlives the bound.
    Outcome finish(Bound bound);

private:
    struct Child;  // the platform's handles on the running child

    // Collects what the child wrote, waiting up to `wait` for it to end;
    // true once it has ended and its outcome is in.
    bool collect(Bound wait);
    // Kills the child with whatever it started, and collects what is left.
    void kill();

    std::unique_ptr<Child> child_;
    Outcome outcome_;
};

Outcome run(const std::vector<std::string>& command, const Options& options = {},
            Bound bound = 10s);

#ifdef _WIN32
// Windows: text as UTF-16 for the system's wide functions, from the ANSI code
// page (0, CP_ACP: that of the narrow strings a program's main() receives)
// unless another is named, such as UTF-8 (65001, CP_UTF8) for a path as
// CMake names it.
std::wstring wide(const std::string& text, unsigned code_page = 0);
// Windows: the test's own call `what` failed; throws, with GetLastError()'s
// code.
[[noreturn]] void fail(const char* what);
#endif

#endif
