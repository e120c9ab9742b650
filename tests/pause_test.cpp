// The wait for a key at the end of the run, on Windows: the command
// processor's own "pause", reading one key from the program's standard input.

#include <cstdint>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "builds.h"

namespace {

// Standard input that the test types into and keeps open: a pipe holding
// `typed`, which ends only when the test closes its writing end.
class Keyboard {
public:
    explicit Keyboard(const std::string& typed)
    {
        if (!CreatePipe(&read_, &write_, nullptr, 0))
            throw std::runtime_error("CreatePipe failed");
        DWORD written = 0;
        if (!typed.empty())
            WriteFile(write_, typed.data(), static_cast<DWORD>(typed.size()), &written, nullptr);
    }
    ~Keyboard()
    {
        if (read_)
            CloseHandle(read_);
        CloseHandle(write_);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    Stream stream() const { return Stream::of(reinterpret_cast<std::intptr_t>(read_)); }

    // Whether anyone but the test can still read what is typed.
    bool read_by_others()
    {
        CloseHandle(read_);
        read_ = nullptr;
        DWORD written = 0;
        return WriteFile(write_, "y", 1, &written, nullptr) != 0;
    }

private:
    HANDLE read_ = nullptr;
    HANDLE write_ = nullptr;
};

// The prompt as the command processor writes it, whatever its language.
std::string prompt()
{
    Keyboard keyboard("x");
    Options options;
    options.in = keyboard.stream();
    return pause_output(options);
}

// With no key typed the program waits; a run that outlives its bound is
// ended with the command processor it started, so that no pause is left
// behind holding the test's pipes.
TEST(Pause, WaitsUntilAKeyIsTyped)
{
    Keyboard keyboard("");
    Options options;
    options.in = keyboard.stream();
    const Outcome outcome = Process({PHONEBOOK_PROGRAM}, options).finish(3s);

    EXPECT_TRUE(outcome.timed_out) << "did not wait";
    EXPECT_EQ(outcome.out, expected_listing("\r\n") + prompt());
    EXPECT_FALSE(keyboard.read_by_others()) << "the pause outlived the kill";
}

// One key, no Enter, ends the wait, and the program exits with status 0.
TEST(Pause, OneKeyEndsTheWait)
{
    Keyboard keyboard("x");
    Options options;
    options.in = keyboard.stream();
    const Outcome outcome = this_build().run(options);

    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, expected_listing("\r\n") + prompt());
    EXPECT_EQ(outcome.err, "");
}

}  // namespace
