// Waiting for a key on Windows: the command processor's own "pause", which
// writes its prompt in the system's language and waits for one key press on
// the program's standard input.
//
// pause writes its prompt to standard output. Where that is the console, so
// be it. Where it is a file, a pipe or NUL, the prompt would land after the
// listing in what reads it, and the person at the console would wait with
// nothing shown: for that one call the program's standard output is the
// console's screen (CONOUT$) instead, or NUL where the program has no console
// at all, and afterwards it is put back. Standard input stays as it is, for
// pause to read the key from.

#include "console.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <io.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// Whether `handle` is a console's screen, which takes text; a console's input
// (CONIN$) is a console too, but takes none.
bool is_screen(HANDLE handle)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    return GetConsoleScreenBufferInfo(handle, &info) != 0;
}

// A descriptor on the console's screen, or on NUL where there is no console;
// its handle inherited by the command processor. -1 where neither opens.
int prompt_output()
{
    SECURITY_ATTRIBUTES inherited{};
    inherited.nLength = sizeof inherited;
    inherited.bInheritHandle = TRUE;
    HANDLE handle =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        handle = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                             OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY);
    if (fd < 0)
        CloseHandle(handle);
    return fd;
}

}  // namespace

void wait_for_key()
{
    if (is_screen(GetStdHandle(STD_OUTPUT_HANDLE))) {
        static_cast<void>(std::system("pause"));
        return;
    }

    // The C runtime's descriptor 1 moved, and with it the process's standard
    // output handle, which the runtime sets to match and the command
    // processor inherits. What was written before is out first.
    std::fflush(stdout);
    const int prompt = prompt_output();
    const int saved = _dup(1);  // -1 where standard output is closed
    if (prompt >= 0)
        _dup2(prompt, 1);
    static_cast<void>(std::system("pause"));
    if (saved >= 0) {
        _dup2(saved, 1);
        _close(saved);
    } else if (prompt >= 0) {
        _close(1);
    }
    if (prompt >= 0)
        _close(prompt);
}
