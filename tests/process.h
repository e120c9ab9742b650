// Runs a program as a child process with its standard streams set up as a
// test needs them, and collects what it wrote and how it ended. Every wait is
// bounded: a child that outlives its bound is killed and reported as such.
#ifndef PHONEBOOK_TESTS_PROCESS_H
#define PHONEBOOK_TESTS_PROCESS_H

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

using namespace std::chrono_literals;
using Bound = std::chrono::milliseconds;

// Returns `result`, or throws when a system call failed (returned < 0).
int checked(int result, const char* what);

// Where one standard stream of the child goes.
struct Stream {
    enum class Kind { captured, null, full, closed, fd };
    Kind kind;
    int fd = -1;

    static Stream captured() { return {Kind::captured}; }  // a pipe the test reads
    static Stream null() { return {Kind::null}; }          // /dev/null
    static Stream full() { return {Kind::full}; }          // /dev/full: every write fails
    static Stream closed() { return {Kind::closed}; }
    static Stream of(int fd) { return {Kind::fd, fd}; }  // a descriptor of the test's
};

struct Options {
    std::vector<std::string> args;  // after the command itself
    std::vector<std::string> env;   // "NAME=value", on top of the test's own environment
    Stream in = Stream::null();
    Stream out = Stream::captured();
    Stream err = Stream::captured();
};

struct Outcome {
    std::string out;
    std::string err;
    int exit_code = -1;  // when it exited
    int signal = 0;      // when a signal ended it
    bool timed_out = false;
};

class Process {
public:
    Process(const std::vector<std::string>& command, const Options& options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Collects what the child writes until its standard error holds `text`.
    bool wait_for_err(const std::string& text, Bound bound);
    // Waits for the child to end, killing it if it outlives the bound.
    Outcome finish(Bound bound);

private:
    bool collect(int wait_ms);  // true once the child has ended
    void drain();
    void kill_child();  // with whatever it started, and reaps it

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    Outcome outcome_;
};

Outcome run(const std::vector<std::string>& command, const Options& options = {},
            Bound bound = 10s);

#endif
