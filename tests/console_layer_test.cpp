// The program's console layer on Windows, linked into the test runner and
// run in its process, with a system function or two in the shim's hands
// (import_shim.h): what it asks of the system where that is what matters,
// and what it does with an answer no console of Wine's gives.

#include <cstdint>
#include <cwchar>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include <io.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "console.h"
#include "display.h"
#include "import_shim.h"
#include "screen.h"

namespace {

// The process's standard output handle another for as long as it lives; then
// the one the C runtime's descriptor 1 has (which the console layer may have
// moved and put back).
class StandardOutput {
public:
    explicit StandardOutput(HANDLE handle) { SetStdHandle(STD_OUTPUT_HANDLE, handle); }
    ~StandardOutput()
    {
        SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
    }
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;
};

// WriteConsoleW as a console may answer it: done, and nothing written. The
// calls that ask for something to be written are counted; from the hundredth
// on it fails, so that a writer that keeps asking ends all the same.
int asked_to_write = 0;

BOOL WINAPI write_nothing(HANDLE, const void*, DWORD size, DWORD* written, void*)
{
    if (written)
        *written = 0;
    if (size == 0)
        return TRUE;
    return ++asked_to_write < 100;
}

// A console that takes nothing of what it is given: the display writes once
// and fails, and the stream with it, rather than ask again and again.
TEST(Display, StopsAtAWriteOfNothing)
{
    NEEDS_CONSOLE();
    Screen screen;
    const StandardOutput out(reinterpret_cast<HANDLE>(screen.stream().handle));
    std::unique_ptr<std::streambuf> display = standard_output_display();
    ASSERT_TRUE(display) << "the screen was not taken for the console";
    asked_to_write = 0;
    const ImportShim shim("WriteConsoleW", reinterpret_cast<void*>(&write_nothing));
    std::ostream shown(display.get());
    shown << "\xb3\xb1\xd1\xe2\n" << std::flush;  // 潮砚
    EXPECT_TRUE(shown.bad());
    EXPECT_EQ(asked_to_write, 1);
    display.reset();
    EXPECT_EQ(asked_to_write, 1) << "written again after the failure";
}

// Each CONOUT$ the console layer opened: with what rights, how shared, and
// whether a child inherits it.
struct Opened {
    DWORD access;
    DWORD sharing;
    bool inherited;
};
std::vector<Opened> screens_opened;
decltype(&CreateFileW) create_file = nullptr;

HANDLE WINAPI record_open(const wchar_t* name, DWORD access, DWORD sharing,
                          SECURITY_ATTRIBUTES* security, DWORD creation, DWORD flags,
                          HANDLE template_file)
{
    if (name && _wcsicmp(name, L"CONOUT$") == 0)
        screens_opened.push_back({access, sharing, security && security->bInheritHandle});
    return create_file(name, access, sharing, security, creation, flags, template_file);
}

// What the command processor's pause would be given as its standard output.
struct PauseOutput {
    bool console;      // it answers as a console's screen does
    bool inheritable;  // the command processor gets it
};
std::vector<PauseOutput> pauses;

int record_pause(const char*)
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    DWORD flags = 0;
    pauses.push_back({GetConsoleMode(out, &mode) != 0,
                      GetHandleInformation(out, &flags) && (flags & HANDLE_FLAG_INHERIT)});
    return 0;
}

// Standard output no console (here NUL): the pause gets a screen of the
// console opened for reading and writing, shared, inherited. The command
// processor asks its mode to know it for a console (Windows grants that
// only with read access, as Wine does), and writes its prompt to it. The
// console's other users, the one who started the program among them, keep
// their screens only where it is shared: Wine enforces no sharing on a
// screen, so the shim shows what was asked for.
TEST(Pause, PromptScreenIsQueryable)
{
    NEEDS_CONSOLE();
    Screen screen;
    const HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(null, INVALID_HANDLE_VALUE);
    screens_opened.clear();
    pauses.clear();
    {
        const StandardOutput out(null);
        const ImportShim open("CreateFileW", reinterpret_cast<void*>(&record_open));
        create_file = reinterpret_cast<decltype(&CreateFileW)>(open.original());
        const ImportShim run("system", reinterpret_cast<void*>(&record_pause));
        wait_for_key();
    }
    CloseHandle(null);

    ASSERT_EQ(screens_opened.size(), 1u);
    const DWORD both = GENERIC_READ | GENERIC_WRITE;
    EXPECT_EQ(screens_opened[0].access & both, both);
    const DWORD shared = FILE_SHARE_READ | FILE_SHARE_WRITE;
    EXPECT_EQ(screens_opened[0].sharing & shared, shared);
    EXPECT_TRUE(screens_opened[0].inherited);
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_TRUE(pauses[0].console);
    EXPECT_TRUE(pauses[0].inheritable);
}

}  // namespace
