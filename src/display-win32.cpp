// Showing the text in a Windows console: as UTF-16 through WriteConsoleW,
// converted from code page 936, so that the console shows it whatever its own
// code page is (437, 1252 or 65001 as well as 936). A file, a pipe or NUL is
// no console, and gets the bytes as they are.
//
// Any handle to a console's screen is the console, one that is only written
// to as well: the command processor opens `> CON` and `> CONOUT$` for writing
// alone, and a launcher may hand such a handle on. GetConsoleMode needs read
// access and fails on it; WriteConsoleW needs only write access, and writing
// nothing through it tells a console's screen from a file, a pipe, NUL or
// another character device, on which it fails. The text goes to that very
// handle, the screen it names, which need not be the active one.

#include "display.h"

#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

constexpr UINT gbk = 936;

// GBK text as UTF-16, each line feed as the CR LF that a console expects.
std::wstring console_text(const std::string& text)
{
    std::wstring converted;
    if (text.empty())
        return converted;
    const int size = static_cast<int>(text.size());
    const int wide_size = MultiByteToWideChar(gbk, 0, text.data(), size, nullptr, 0);
    if (wide_size <= 0)
        return converted;
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(gbk, 0, text.data(), size, &wide[0], wide_size);
    for (wchar_t c : wide) {
        if (c == L'\n')
            converted += L'\r';
        converted += c;
    }
    return converted;
}

class ConsoleBuffer : public DisplayBuffer {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}
    ~ConsoleBuffer() override { finish(); }
    ConsoleBuffer(const ConsoleBuffer&) = delete;
    ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;

private:
    long put(const std::string& text, bool at_end) override
    {
        // Whole characters only: a lead byte at the end waits for its trail byte.
        std::size_t whole = 0;
        while (whole < text.size()) {
            const std::size_t size = IsDBCSLeadByteEx(gbk, static_cast<BYTE>(text[whole])) ? 2 : 1;
            if (whole + size > text.size())
                break;
            whole += size;
        }
        if (at_end)
            whole = text.size();

        const std::wstring wide = console_text(text.substr(0, whole));
        const wchar_t* left = wide.data();
        DWORD left_size = static_cast<DWORD>(wide.size());
        while (left_size > 0) {
            DWORD wrote = 0;
            if (!WriteConsoleW(console_, left, left_size, &wrote, nullptr) || wrote == 0)
                return -1;
            left += wrote;
            left_size -= wrote;
        }
        return static_cast<long>(whole);
    }

    HANDLE console_;
};

}  // namespace

std::unique_ptr<std::streambuf> standard_output_display()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return nullptr;
    DWORD mode = 0;
    DWORD wrote = 0;
    const bool console =
        GetConsoleMode(out, &mode) ||
        (GetFileType(out) == FILE_TYPE_CHAR && WriteConsoleW(out, L"", 0, &wrote, nullptr));
    if (!console)
        return nullptr;
    return std::make_unique<ConsoleBuffer>(out);
}
