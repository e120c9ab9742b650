// The wait for a key at the end of the run, on Windows: the command
// processor's own "pause", reading one key from the program's standard input
// and showing its prompt on the console, where the person waiting reads it,
// whatever the program's standard output is.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "builds.h"
#include "screen.h"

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

// A file of the test's own, removed when it goes, read back whole.
class File {
public:
    File()
    {
        wchar_t folder[MAX_PATH];
        wchar_t name[MAX_PATH];
        if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, L"pb", 0, name))
            throw std::runtime_error("no temporary file");
        handle_ =
            CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE)
            throw std::runtime_error("CreateFileW of a temporary file failed");
    }
    ~File() { CloseHandle(handle_); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    Stream stream() const { return Stream::of(reinterpret_cast<std::intptr_t>(handle_)); }
    std::string contents() const
    {
        std::string text;
        SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
        char bytes[4096];
        DWORD got = 0;
        while (ReadFile(handle_, bytes, sizeof bytes, &got, nullptr) && got > 0)
            text.append(bytes, got);
        return text;
    }

private:
    HANDLE handle_;
};

// The command processor that system() runs: the one %ComSpec% names, as a
// command in UTF-8.
std::string command_processor()
{
    wchar_t comspec[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"ComSpec", comspec, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return "cmd.exe";
    const int size = WideCharToMultiByte(CP_UTF8, 0, comspec, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    std::string processor(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, comspec, static_cast<int>(length), &processor[0], size, nullptr,
                        nullptr);
    return processor;
}

// What the command processor's own pause shows on a screen of its own, up to
// and after the key: its prompt, in the system's language.
std::vector<std::wstring> prompt_shown()
{
    Screen screen;
    Keyboard keyboard("x");
    Options options;
    options.in = keyboard.stream();
    options.out = screen.stream();
    const Outcome outcome = run({command_processor(), "/c", "pause"}, options, this_build().bound);
    std::vector<std::wstring> rows = screen.rows();
    if (outcome.timed_out || rows.empty() || rows.front().empty())
        throw std::runtime_error("the command processor's pause showed nothing to compare with");
    return rows;
}

// Where standard output goes, for the program's run: the listing reaches it
// and nothing else; the prompt is on the console. The console's input
// (CONIN$) is a console handle too, but takes no text: the listing fails,
// and the prompt still shows.
struct Output {
    const char* name;
    enum class Kind { pipe, file, null, console_input } kind;
};

void PrintTo(const Output& output, std::ostream* os)
{
    *os << output.name;
}

const Output outputs[] = {
    {"Pipe", Output::Kind::pipe},
    {"File", Output::Kind::file},
    {"Nul", Output::Kind::null},
    {"ConsoleInput", Output::Kind::console_input},
};

class ConsolePrompt : public testing::TestWithParam<Output> {};

TEST_P(ConsolePrompt, Shown)
{
    NEEDS_CONSOLE();
    const std::vector<std::wstring> prompt = prompt_shown();
    File file;
    Options options;
    switch (GetParam().kind) {
        case Output::Kind::pipe:
            options.out = Stream::captured();
            break;
        case Output::Kind::file:
            options.out = file.stream();
            break;
        case Output::Kind::null:
            options.out = Stream::null();
            break;
        case Output::Kind::console_input:
            options.out = Stream::console_input();
            break;
    }
    Keyboard keyboard("x");
    options.in = keyboard.stream();
    Screen screen;
    const Outcome outcome = this_build().run(options);

    ASSERT_FALSE(outcome.timed_out);
    if (GetParam().kind == Output::Kind::console_input) {
        EXPECT_EQ(outcome.exit_code, 1);
        EXPECT_NE(outcome.err, "");
    } else {
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(outcome.err, "");
    }
    if (GetParam().kind == Output::Kind::pipe) {
        EXPECT_EQ(outcome.out, expected_listing("\r\n"));
    } else if (GetParam().kind == Output::Kind::file) {
        EXPECT_EQ(file.contents(), expected_listing("\r\n"));
    }
    EXPECT_EQ(screen.rows(), prompt);
}

INSTANTIATE_TEST_SUITE_P(, ConsolePrompt, testing::ValuesIn(outputs),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether `row` of a screen shows `line` of the listing, where a tab is as
// many blanks as reach the next tab stop, one at least.
bool shows(const std::wstring& row, const std::wstring& line)
{
    const size_t tab = line.find(L'\t');
    if (tab == std::wstring::npos)
        return row == line;
    const std::wstring name = line.substr(0, tab);
    const std::wstring number = line.substr(tab + 1);
    return row.size() > name.size() + number.size() && row.compare(0, tab, name) == 0 &&
           row.compare(row.size() - number.size(), number.size(), number) == 0 &&
           row.find_first_not_of(L' ', tab) == row.size() - number.size();
}

// The console's screen as the program's standard output, in the modes a
// console may be in: the listing's lines, each from the first column, then
// the prompt, once. A console that does not return the cursor at a line feed
// (as programs that speak VT sequences leave it) gets a carriage return
// before each one; without it each line would start where the last ended.
struct ScreenMode {
    const char* name;
    unsigned long mode;
};

void PrintTo(const ScreenMode& mode, std::ostream* os)
{
    *os << mode.name;
}

const ScreenMode screen_modes[] = {
    {"AsMade", Screen::as_made},
    {"NoAutoReturn", ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT |
                         ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN},
};

// The listing's lines as a person reads them.
std::vector<std::wstring> listing_lines()
{
    std::vector<std::wstring> lines;
    const std::wstring listing = wide(listing_as_read(), CP_UTF8);
    for (size_t start = 0, end; (end = listing.find(L'\n', start)) != std::wstring::npos;
         start = end + 1)
        lines.push_back(listing.substr(start, end - start));
    return lines;
}

// A run with the console's screen as standard output: it ended well, and
// the screen shows the listing's lines, then the prompt.
void expect_listing_then_prompt(const Outcome& outcome, const std::vector<std::wstring>& rows,
                                const std::vector<std::wstring>& prompt)
{
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.err, "");
    const std::vector<std::wstring> lines = listing_lines();
    ASSERT_EQ(rows.size(), lines.size() + prompt.size()) << testing::PrintToString(rows);
    for (size_t n = 0; n < lines.size(); ++n)
        EXPECT_TRUE(shows(rows[n], lines[n]))
            << "row " << n << ": " << testing::PrintToString(rows[n]);
    EXPECT_EQ(std::vector<std::wstring>(rows.begin() + static_cast<long>(lines.size()), rows.end()),
              prompt);
}

class AtConsole : public testing::TestWithParam<ScreenMode> {};

TEST_P(AtConsole, Shows)
{
    NEEDS_CONSOLE();
    const std::vector<std::wstring> prompt = prompt_shown();
    Keyboard keyboard("x");
    Options options;
    options.in = keyboard.stream();
    Screen screen(GetParam().mode);
    options.out = screen.stream();
    const Outcome outcome = this_build().run(options);

    expect_listing_then_prompt(outcome, screen.rows(), prompt);
}

INSTANTIATE_TEST_SUITE_P(, AtConsole, testing::ValuesIn(screen_modes),
                         [](const auto& info) { return std::string(info.param.name); });

// The console's output code page, another for as long as it lives; the
// programs started in the test's console share it.
class ConsoleCodePage {
public:
    explicit ConsoleCodePage(UINT code_page) : previous_(GetConsoleOutputCP())
    {
        if (!SetConsoleOutputCP(code_page))
            fail("SetConsoleOutputCP");
    }
    ~ConsoleCodePage() { SetConsoleOutputCP(previous_); }
    ConsoleCodePage(const ConsoleCodePage&) = delete;
    ConsoleCodePage& operator=(const ConsoleCodePage&) = delete;

private:
    UINT previous_;
};

struct CodePage {
    const char* name;
    UINT code_page;
};

void PrintTo(const CodePage& code_page, std::ostream* os)
{
    *os << code_page.name;
}

// Whatever the console's code page: English's, the program's own, UTF-8's.
const CodePage code_pages[] = {{"Cp437", 437}, {"Cp936", 936}, {"Cp65001", 65001}};

// Standard output a handle to the console's screen opened for writing alone,
// as the command processor opens one for `> CON` and `> CONOUT$`, which
// answers no query of the console's: the console all the same, which shows
// the listing as it reads, as on a screen handle of every right. Taken for a
// file, the listing's GBK bytes would be read in the console's code page.
class WriteOnlyConsole : public testing::TestWithParam<CodePage> {};

TEST_P(WriteOnlyConsole, Shows)
{
    NEEDS_CONSOLE();
    const ConsoleCodePage code_page(GetParam().code_page);
    const std::vector<std::wstring> prompt = prompt_shown();
    Keyboard keyboard("x");
    Options options;
    options.in = keyboard.stream();
    Screen screen;
    // CONOUT$ opens the active screen: the test's own, now.
    const HANDLE written_only =
        CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (written_only == INVALID_HANDLE_VALUE)
        fail("CreateFileW CONOUT$ for writing");
    options.out = Stream::of(reinterpret_cast<std::intptr_t>(written_only));
    const Outcome outcome = this_build().run(options);
    CloseHandle(written_only);

    expect_listing_then_prompt(outcome, screen.rows(), prompt);
}

INSTANTIATE_TEST_SUITE_P(, WriteOnlyConsole, testing::ValuesIn(code_pages),
                         [](const auto& info) { return std::string(info.param.name); });

// A screen that shows every character as it is given (no processed output)
// keeps what the program wrote to it: each line feed after a carriage
// return, which a console that does not return the cursor needs. (Wine's
// console returns it at every line feed, whatever its mode says.)
TEST(Pause, EachLineEndsInCrLf)
{
    NEEDS_CONSOLE();
    Keyboard keyboard("x");
    Options options;
    options.in = keyboard.stream();
    Screen screen(ENABLE_WRAP_AT_EOL_OUTPUT);
    options.out = screen.stream();
    const Outcome outcome = this_build().run(options);

    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 0);
    std::wstring written;
    for (const std::wstring& line : listing_lines())
        written += line + L"\r\n";
    EXPECT_EQ(screen.cells().substr(0, written.size()), written);
}

// A program with no console has no one to show the prompt to: the listing
// and nothing else, on standard output and standard error alike, and no
// screen of the console the test runs in shows anything.
TEST(Pause, WithNoConsoleShowsNothing)
{
    NEEDS_CONSOLE();
    Keyboard keyboard("x");
    Options options;
    options.in = keyboard.stream();
    options.console = false;
    Screen screen;
    const Outcome outcome = this_build().run(options);

    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, expected_listing("\r\n"));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(screen.rows(), std::vector<std::wstring>{L""});
}

// With no key typed the program waits; a run that outlives its bound is
// ended with the command processor it started, so that no pause is left
// behind holding the test's pipes.
TEST(Pause, WaitsUntilAKeyIsTyped)
{
    NEEDS_CONSOLE();
    Keyboard keyboard("");
    Options options;
    options.in = keyboard.stream();
    Screen screen;
    const Outcome outcome = Process({PHONEBOOK_PROGRAM}, options).finish(3s);

    EXPECT_TRUE(outcome.timed_out) << "did not wait";
    EXPECT_EQ(outcome.out, expected_listing("\r\n"));
    EXPECT_FALSE(keyboard.read_by_others()) << "the pause outlived the kill";
}

}  // namespace
