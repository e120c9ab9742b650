// The Windows build as its tests run it.

#include "builds.h"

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

std::string pause_output(const Options& options)
{
    // The command processor that system() runs is the one %ComSpec% names,
    // as a command in UTF-8.
    wchar_t comspec[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"ComSpec", comspec, MAX_PATH);
    std::string processor = "cmd.exe";
    if (length > 0 && length < MAX_PATH) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, comspec, static_cast<int>(length), nullptr,
                                             0, nullptr, nullptr);
        processor.assign(static_cast<size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, comspec, static_cast<int>(length), &processor[0], size,
                            nullptr, nullptr);
    }

    Options alone;
    alone.env = options.env;
    alone.in = options.in;
    const Outcome outcome = run({processor, "/c", "pause"}, alone, this_build().bound);
    if (outcome.timed_out || outcome.out.empty())
        throw std::runtime_error(processor + " /c pause wrote nothing to compare with");
    return outcome.out;
}

std::vector<Unwritable> unwritable_outputs()
{
    return {{"Closed", Stream::closed()}, {"BrokenPipe", Stream::broken()}};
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
