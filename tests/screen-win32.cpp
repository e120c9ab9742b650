// The test runner's console on Windows: a screen of its own made active for a
// test, and read back cell by cell.

#include "screen.h"

#include <cstdint>
#include <stdexcept>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// Gives INVALID_HANDLE_VALUE, not null, on failure. Reading is asked for along with writing
// because querying a screen buffer needs read access and making it active needs write access.
HANDLE open_console(const wchar_t* name)
{
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// Whether the console's screen opens and answers as a screen does.
bool screen_answers()
{
    const HANDLE screen = open_console(L"CONOUT$");
    if (screen == INVALID_HANDLE_VALUE)
        return false;
    CONSOLE_SCREEN_BUFFER_INFO info;
    const bool answers = GetConsoleScreenBufferInfo(screen, &info) != 0;
    CloseHandle(screen);
    return answers;
}

// The runner's console, made where it has none, its standard handles kept as
// they were: they are the test's output. (Under Wine with no display, a
// console made so has no screen.)
bool have_console()
{
    if (screen_answers())
        return true;
    const DWORD names[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE own[3];
    for (int n = 0; n < 3; ++n)
        own[n] = GetStdHandle(names[n]);
    // A process has at most one console and AllocConsole fails while one is attached, so the old
    // one is let go first. AllocConsole also replaces the standard handles, hence the copies taken
    // before and put back after, whether or not it succeeded.
    FreeConsole();
    const bool made = AllocConsole() != 0;
    for (int n = 0; n < 3; ++n)
        SetStdHandle(names[n], own[n]);
    return made && screen_answers();
}

}  // namespace

bool console_available()
{
    // Tried once for the whole run: a later call must not free and remake the console under a live
    // Screen.
    static const bool available = have_console();
    return available;
}

Screen::Screen(unsigned long mode)
{
    if (!console_available())
        throw std::runtime_error("the test runner has no console");
    // CONOUT$ opens whichever screen is active at that moment, so this has to come before the new
    // one is activated.
    previous_ = open_console(L"CONOUT$");
    if (previous_ == INVALID_HANDLE_VALUE)
        fail("CreateFileW CONOUT$");
    screen_ =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (screen_ == INVALID_HANDLE_VALUE) {
        CloseHandle(previous_);
        fail("CreateConsoleScreenBuffer");
    }
    if ((mode != as_made && !SetConsoleMode(screen_, mode)) ||
        !SetConsoleActiveScreenBuffer(screen_)) {
        // The destructor does not run when a constructor throws, so both handles are closed here.
        // CloseHandle may change the last error, which fail() reports, so it is kept across them.
        const DWORD error = GetLastError();
        CloseHandle(screen_);
        CloseHandle(previous_);
        SetLastError(error);
        fail("SetConsoleMode or SetConsoleActiveScreenBuffer");
    }
}

Screen::~Screen()
{
    // The previous screen comes back before this one's handle is closed. Nested Screens must end
    // in reverse order of their making.
    SetConsoleActiveScreenBuffer(previous_);
    CloseHandle(screen_);
    CloseHandle(previous_);
}

Stream Screen::stream() const
{
    // The handle stays owned by this Screen, which must therefore outlive the use of the stream.
    return Stream::of(reinterpret_cast<std::intptr_t>(screen_));
}

std::vector<std::wstring> Screen::rows() const
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen_, &info))
        fail("GetConsoleScreenBufferInfo");
    const SHORT width = info.dwSize.X;
    std::vector<std::wstring> rows;
    // The cursor's own row counts too: a cursor at Y = 2 gives three rows.
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        std::vector<CHAR_INFO> cells(static_cast<size_t>(width));
        SMALL_RECT region{0, y, static_cast<SHORT>(width - 1), y};
        if (!ReadConsoleOutputW(screen_, cells.data(), {width, 1}, {0, 0}, &region))
            fail("ReadConsoleOutputW");
        std::wstring row;
        for (const CHAR_INFO& cell : cells) {
            if (!(cell.Attributes & COMMON_LVB_TRAILING_BYTE))
                row += cell.Char.UnicodeChar;
        }
        // On a row of blanks the search gives npos, and npos + 1 wraps to 0, so the whole row is
        // erased.
        row.erase(row.find_last_not_of(L' ') + 1);
        rows.push_back(row);
    }
    return rows;
}

std::wstring Screen::cells() const
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen_, &info))
        fail("GetConsoleScreenBufferInfo");
    // The cells before the cursor, its own left out: at X = 5, Y = 2 on a screen 80 wide, 2 * 80 +
    // 5 = 165.
    const DWORD count =
        static_cast<DWORD>(info.dwCursorPosition.Y) * static_cast<DWORD>(info.dwSize.X) +
        static_cast<DWORD>(info.dwCursorPosition.X);
    std::wstring text(count, L'\0');
    DWORD read = 0;
    if (count > 0 && !ReadConsoleOutputCharacterW(screen_, &text[0], count, {0, 0}, &read))
        fail("ReadConsoleOutputCharacterW");
    text.resize(read);
    return text;
}
