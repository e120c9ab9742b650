/*
 * Drives and observes a program waiting for a key on a test terminal. The terminal's side comes
 * from a TerminalJob: its settings, and its screen text searched for the prompt. The process's
 * side is read from Linux's /proc, where tick and switch counts are running totals, so a caller
 * compares two readings. For strace, a small shell script stands in for the program, its paths
 * quoted for the shell.
 */
#include "key_wait.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

bool waiting_for_key(const termios& t)
{
    // Zero only when both flags are clear; line mode or echo alone makes it false.
    return (t.c_lflag & (ICANON | ECHO)) == 0;
}

std::string after_prompt(const TerminalJob& job)
{
    const size_t at = job.screen().rfind(prompt);
    return at == std::string::npos ? "<no prompt>" : job.screen().substr(at + prompt.size());
}

void a_key_ends_the_wait(TerminalJob& job)
{
    job.type("x");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);
    EXPECT_EQ(after_prompt(job), "\r\n");
    EXPECT_TRUE(same_settings(job.settings(), job.initial_settings()));
}

pid_t child_of(pid_t parent)
{
    return child_named(parent, "");
}

pid_t child_named(pid_t parent, const std::string& command)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string comm;
        // A process that ends during the scan leaves no comm to read and is passed over.
        if (!command.empty() &&
            (!std::getline(std::ifstream(entry.path() / "comm"), comm) || comm != command))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The command name may itself hold spaces and parentheses, so fields are counted from the
        // last one: "12 (a) b) S 7" gives state S and parent 7.
        const size_t name_end = line.rfind(')');
        char state = 0;
        pid_t ppid = 0;
        if (name_end != std::string::npos &&
            std::istringstream(line.substr(name_end + 1)) >> state >> ppid && ppid == parent)
            return std::stoi(name);
    }
    return 0;
}

long cpu_ticks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name_end = line.rfind(')');
    if (name_end == std::string::npos)
        return -1;
    // Skipping ") " makes the state, field 3, the first one read; fields 14 and 15 are then added,
    // so 7 and 2 give 9.
    std::istringstream fields(line.substr(name_end + 2));
    std::string field;
    long ticks = 0;
    for (int n = 3; fields >> field && n <= 15; ++n) {
        if (n >= 14)
            ticks += std::stol(field);  // user and system time
    }
    return ticks;
}

long wake_ups(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    long switches = -1;
    for (std::string line; std::getline(status, line);) {
        const size_t colon = line.find(':');
        const std::string name = line.substr(0, colon);
        // The first count found lifts -1 to 0 before adding: 12 and then 3 give 15, while no count
        // leaves -1.
        if (name == "voluntary_ctxt_switches" || name == "nonvoluntary_ctxt_switches")
            switches = std::max(switches, 0L) + std::stol(line.substr(colon + 1));
    }
    return switches;
}

void PrintTo(const Ending& ending, std::ostream* os)
{
    *os << ending.name;
}

void end_wait(TerminalJob& job, const Ending& ending)
{
    if (ending.keys.empty())
        job.send(ending.signal);
    else
        job.type(ending.keys);
}

int count_prompts(const TerminalJob& job)
{
    int count = 0;
    for (size_t at = job.screen().find(prompt); at != std::string::npos;
         at = job.screen().find(prompt, at + 1))
        ++count;
    return count;
}

bool strace_usable()
{
    const std::string strace = PHONEBOOK_STRACE;
    // Tracing `true` shows that strace works here, not merely that it exists.
    return !strace.empty() &&
           std::system(
               (shell_quoted(strace) + " -o /dev/null true </dev/null >/dev/null 2>&1").c_str()) ==
               0;
}

std::string shell_quoted(const std::string& text)
{
    std::string quoted = "'";
    // A quote closes the word, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// `options` goes in unquoted, for the shell to split into words, so a caller quotes any path
// within it.
bool write_traced(const std::string& script, const std::string& options)
{
    // (LeakSanitizer, in a build with the sanitizers, cannot run under strace.)
    std::ofstream(script)
        << "#!/bin/sh\nASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" exec "
        << shell_quoted(PHONEBOOK_STRACE) << " " << options << " "
        << shell_quoted(PHONEBOOK_PROGRAM) << "\n";
    // The temporary stream has closed the file by now, so the script is complete before it can be
    // run.
    return chmod(script.c_str(), 0700) == 0;
}
