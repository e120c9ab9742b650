// The bounded waits, the same on every platform.

#include "process.h"

#include <stdexcept>

// Relies on the convention of returning a negative value on failure, so zero and positive results
// pass through unchanged.
int checked(int result, const char* what)
{
    if (result < 0)
        throw std::runtime_error(std::string(what) + " failed");
    return result;
}

Outcome Process::finish(Bound bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The child is polled before the clock is read, so even a zero bound gives it one 10 ms wait.
    while (!collect(10ms)) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill();
            outcome_.timed_out = true;
            break;
        }
    }
    return outcome_;
}

Outcome run(const std::vector<std::string>& command, const Options& options, Bound bound)
{
    return Process(command, options).finish(bound);
}
