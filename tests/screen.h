// Windows: the test runner's own console, whose screen a test reads back to
// see what a program showed there.
#ifndef PHONEBOOK_TESTS_SCREEN_H
#define PHONEBOOK_TESTS_SCREEN_H

#include <string>
#include <vector>

#include "process.h"

// Whether the test runner has a console, or can make one (under Wine it has
// one only where a standard stream is a terminal: with_console.py).
bool console_available();

// For a GoogleTest case that needs the console: where there is none, it says
// NOT RUN, and why.
#define NEEDS_CONSOLE()                                                                  \
    do {                                                                                 \
        if (!console_available())                                                        \
            GTEST_SKIP() << "NOT RUN: the test runner has no console (under Wine: none " \
                            "without a terminal, tests/with_console.py)";                \
    } while (false)

// A new screen of the test runner's console (a console made first where the
// runner has none), the active one, which CONOUT$ opens, for as long as it
// lives; then the one before it is active again.
class Screen {
public:
    static constexpr unsigned long as_made = ~0ul;
    // `mode`: the screen's output mode (SetConsoleMode), or a new screen's own.
    explicit Screen(unsigned long mode = as_made);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // The screen as a child's standard stream.
    Stream stream() const;
    // The text of each row from the top to the cursor's, blanks at its end
    // dropped; a character that takes two cells is read once.
    std::vector<std::wstring> rows() const;
    // Every cell from the top left to the cursor, as it is: on a screen that
    // does not process what it is given, the characters as written.
    std::wstring cells() const;

private:
    void* screen_;
    void* previous_;
};

#endif
