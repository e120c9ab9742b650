// The Windows build as its tests run it.

#include "builds.h"
#include "screen.h"

#include <stdexcept>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

Build this_build()
{
    // A first run in a new session of Wine takes seconds.
    return {{PHONEBOOK_PROGRAM}, "\r\n", 60s};
}

std::string pause_output(const Options&)
{
    // The command processor's pause shows its prompt on the console, never in
    // the standard output that a test reads (pause_test.cpp).
    return {};
}

std::vector<Unwritable> unwritable_outputs()
{
    return {{"Closed", Stream::closed()},
            {"BrokenPipe", Stream::broken()},
            {"ConsoleInput", Stream::console_input()}};
}

const char* unavailable(const Stream& stream)
{
    if (stream.kind == Stream::Kind::console_input && !console_available())
        return "the test runner has no console (under Wine: none without a terminal, "
               "tests/with_console.py)";
    return nullptr;
}

std::string to_gbk(const std::string& utf8)
{
    const int length = static_cast<int>(utf8.size());
    const int wide_size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (wide_size <= 0)
        throw std::runtime_error("text not UTF-8");
    std::wstring wide(static_cast<size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, &wide[0], wide_size);

    const UINT gbk = 936;
    BOOL lossy = FALSE;
    const int size =
        WideCharToMultiByte(gbk, 0, wide.data(), wide_size, nullptr, 0, nullptr, &lossy);
    if (size <= 0 || lossy)
        throw std::runtime_error("text not convertible to GBK");
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(gbk, 0, wide.data(), wide_size, &out[0], size, nullptr, nullptr);
    return out;
}
