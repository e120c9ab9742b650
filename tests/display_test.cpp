// The listing as a person at a terminal reads it: in the terminal's own
// encoding, one for the whole screen, while a file or a pipe gets the GBK
// bytes as they are.

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "builds.h"
#include "display.h"
#include "terminal.h"

namespace {

// What the screen shows in a locale: the listing and the prompt, both in one
// encoding, GBK or UTF-8.
struct Screen {
    const char* name;
    std::vector<std::string> env;  // "LC_...=name", "LANGUAGE=..."
    bool gbk;
    std::string prompt;     // in UTF-8
    bool installed = true;  // whether the locales named are installed, or certainly not
};

void PrintTo(const Screen& screen, std::ostream* os)
{
    *os << screen.name;
}

const Screen screens[] = {
    {"CUtf8", {"LC_ALL=C.UTF-8"}, false, english_prompt},
    {"ZhCnUtf8", {"LC_ALL=zh_CN.UTF-8"}, false, simplified_prompt},
    {"ZhCnGbk", {"LC_ALL=zh_CN.GBK"}, true, simplified_prompt},
    {"ZhCnGb18030", {"LC_ALL=zh_CN.GB18030"}, true, simplified_prompt},
    // Plain ASCII and Latin-1 cannot hold the text: UTF-8, as terminals show.
    {"C", {"LC_ALL=C"}, false, english_prompt},
    {"Latin1", {"LC_ALL=en_US.ISO-8859-1"}, false, english_prompt},
    // Character sets that hold other Chinese, Japanese or Korean text but
    // not this one: UTF-8, for the prompt as well as for the listing.
    {"Big5", {"LC_ALL=zh_TW.BIG5"}, false, traditional_prompt},
    {"EucJpTraditional", {"LC_ALL=ja_JP.EUC-JP", "LANGUAGE=zh_TW"}, false, traditional_prompt},
    // GB2312 cannot hold the Traditional characters; GBK, which the GB
    // terminals are shown in, can.
    {"Gb2312Traditional", {"LC_ALL=zh_CN.GB2312", "LANGUAGE=zh_TW"}, true, traditional_prompt},
    // Only the character type decides the encoding: another category that
    // names a locale not installed (where setlocale(LC_ALL, "") would fail
    // as a whole) changes nothing.
    {"GbkTimeNotInstalled", {"LANG=zh_CN.GBK", "LC_TIME=xx_XX"}, true, simplified_prompt},
    // A locale that is not installed is the C locale: UTF-8, in English.
    // With LOCPATH naming no directory, glibc finds no locale in its archive,
    // as on a system without zh_CN; where it finds one all the same, the
    // case hides them (missing_in()). (glibc leaks the list it makes of
    // LOCPATH's directories, which LeakSanitizer would report as the
    // program's leak.)
    {"NotInstalled", {"LC_ALL=xx_XX.UTF-8"}, false, english_prompt, false},
    {"ChineseNotInstalled",
     {"LANG=zh_CN.UTF-8", "LOCPATH=/dev/null", "ASAN_OPTIONS=detect_leaks=0"},
     false,
     english_prompt,
     false},
    {"GbkNotInstalled",
     {"LANG=zh_CN.GBK", "LOCPATH=/dev/null", "ASAN_OPTIONS=detect_leaks=0"},
     false,
     english_prompt,
     false},
};

// Whether a job started as `setup` starts it finds no locale `name`: in a
// child of the test's, in the job's environment.
bool missing_in(const JobSetup& setup, const std::string& name)
{
    const pid_t child = fork();
    if (child == 0) {
        for (const std::string& entry : setup.env) {
            const size_t at = entry.find('=');
            setenv(entry.substr(0, at).c_str(), entry.substr(at + 1).c_str(), 1);
        }
        if (setup.locales_hidden && !hide_installed_locales())
            _exit(2);
        _exit(locale_installed(name) ? 1 : 0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The program's standard output and standard error on the terminal.
// The program waits with `expected` on the screen, and a key ends it with
// status 0.
void shows_then_a_key_ends_it(TerminalJob& job, const std::string& expected)
{
    ASSERT_TRUE(job.wait_for_settings([](const termios& t) { return !(t.c_lflag & ECHO); }, 5s))
        << "not waiting: " << job.screen();
    job.wait_for_screen(expected, 1s);
    EXPECT_EQ(job.screen(), expected);
    job.type("x");
    const JobEvent end = job.wait_for_event(5s);
    EXPECT_EQ(end.kind, JobEvent::Kind::exited);
    EXPECT_EQ(end.value, 0);
}

class AtTerminal : public testing::TestWithParam<Screen> {};

TEST_P(AtTerminal, Shows)
{
    const Screen& screen = GetParam();
    JobSetup setup;
    setup.env = screen.env;
    for (const std::string& setting : screen.env) {
        if (setting.rfind("LC_", 0) != 0 && setting.rfind("LANG=", 0) != 0)
            continue;
        const std::string locale = setting.substr(setting.find('=') + 1);
        if (locale.rfind("xx_", 0) == 0)
            continue;  // a name no system installs
        if (screen.installed) {
            REQUIRE_LOCALE(locale);
            continue;
        }
        // Installed where LOCPATH does not hide it: hidden with every other.
        if (!missing_in(setup, locale))
            setup.locales_hidden = true;
        if (!missing_in(setup, locale)) {
            // A mount namespace of its own, as unshare -m makes one, says why not.
            const std::string unshare = PHONEBOOK_UNSHARE;
            const std::string why =
                unshare.empty() ? "" : run({unshare, "-m", "true"}, {}, 10s).err;
            GTEST_SKIP() << "NOT RUN: the locale " << locale
                         << " is installed here, and no mount namespace can hide it"
                         << (why.empty() ? "" : ": " + why);
        }
    }
    REQUIRE_TRANSLATIONS(screen.prompt);
    TerminalJob job(PHONEBOOK_PROGRAM, setup);
    const std::string expected = screen.gbk ? expected_listing("\r\n") + to_gbk(screen.prompt)
                                            : listing_as_read("\r\n") + screen.prompt;
    shows_then_a_key_ends_it(job, expected);
}

INSTANTIATE_TEST_SUITE_P(, AtTerminal, testing::ValuesIn(screens),
                         [](const auto& info) { return std::string(info.param.name); });

// The GB character sets by the names that other systems give them: EUC-CN
// and eucCN, as the BSDs and macOS spell GB2312, GBK, and Windows' CP936.
// A locale of each name, made here by localedef from a copy of GB2312's
// character map that names its character set so, shows the listing and the
// prompt as GBK bytes.
class GbCodesetNamed : public testing::TestWithParam<const char*> {};

TEST_P(GbCodesetNamed, ShowsGbk)
{
    const std::string name = GetParam();
    const std::string gb2312 = "/usr/share/i18n/charmaps/GB2312.gz";
    if (access(gb2312.c_str(), R_OK) != 0 || access("/usr/share/i18n/locales/zh_CN", R_OK) != 0)
        GTEST_SKIP() << "NOT RUN: no sources of locales here (Debian: locales)";
    const TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    const std::string charmap = (directory.path() / name).string();
    const std::string locales = (directory.path() / "locales").string();
    const std::string locale = "zh_CN." + name;  // glibc takes it where the name is the charmap's
    Options options;
    options.env = {"LC_ALL=C"};
    const Outcome made =
        run({"/bin/sh", "-c",
             "command -v localedef >/dev/null || exit 127; mkdir \"$4\" && "
             "gzip -dc \"$1\" | sed 's/^<code_set_name> .*/<code_set_name> '\"$2\"'/' "
             ">\"$3\" && localedef -i zh_CN -f \"$3\" \"$4/$5\"",
             "sh", gb2312, name, charmap, locales, locale},
            options, 60s);
    if (made.exit_code == 127)
        GTEST_SKIP() << "NOT RUN: no localedef here (Debian: libc-bin)";
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;

    JobSetup setup;
    // (glibc leaks the list it makes of LOCPATH's directories.)
    setup.env = {"LC_ALL=" + locale, "LOCPATH=" + locales, "ASAN_OPTIONS=detect_leaks=0"};
    TerminalJob job(PHONEBOOK_PROGRAM, setup);
    const std::string expected =
        expected_listing("\r\n") +
        (PHONEBOOK_TRANSLATED ? to_gbk(simplified_prompt) : english_prompt);
    shows_then_a_key_ends_it(job, expected);
}

INSTANTIATE_TEST_SUITE_P(, GbCodesetNamed, testing::Values("EUC-CN", "eucCN", "GBK", "CP936"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A pipe gets what goes to it, and the terminal the rest, though the person
// at the terminal reads UTF-8: standard output's pipe the GBK bytes as they
// are, and with "phonebook 2>log" the log the prompt and its line end.
TEST(Display, APipeGetsItsOwnStreamAsItIs)
{
    const struct {
        const char* name;
        JobSetup::Output out;
        JobSetup::Output err;
        std::string screen;
        std::string piped;
    } cases[] = {
        {"standard output", JobSetup::Output::pipe, JobSetup::Output::terminal,
         english_prompt + "\r\n", expected_listing()},
        {"standard error", JobSetup::Output::terminal, JobSetup::Output::pipe,
         listing_as_read("\r\n"), english_prompt + "\n"},
    };
    for (const auto& piped : cases) {
        SCOPED_TRACE(std::string("a pipe on ") + piped.name);
        JobSetup setup;
        setup.out = piped.out;
        setup.err = piped.err;
        setup.env = {"LC_ALL=C.UTF-8"};
        TerminalJob job(PHONEBOOK_PROGRAM, setup);
        ASSERT_TRUE(job.wait_for_settings([](const termios& t) { return !(t.c_lflag & ECHO); }, 5s))
            << "not waiting: " << job.screen();
        job.type("x");
        const JobEvent end = job.wait_for_event(5s);
        EXPECT_EQ(end.kind, JobEvent::Kind::exited);
        EXPECT_EQ(job.screen(), piped.screen);
        EXPECT_EQ(job.piped_output(), piped.piped);
    }
}

// The buffer itself, in each encoding, on a pipe of the test's that no other
// program reads.
struct Shown {
    const char* name;
    Encoding encoding;
};

void PrintTo(const Shown& shown, std::ostream* os)
{
    *os << shown.name;
}

const Shown encodings[] = {{"Gbk", Encoding::gbk}, {"Utf8", Encoding::utf8}};

// UTF-8 text as the buffer shows it in `encoding`.
std::string shown_in(Encoding encoding, const std::string& utf8)
{
    return encoding == Encoding::gbk ? to_gbk(utf8) : utf8;
}

// Reads from `fd` until `size` bytes are in, taking up to `bound` for them.
std::string drain(int fd, size_t size, Bound bound)
{
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (bytes.size() < size && std::chrono::steady_clock::now() < deadline) {
        pollfd input = {fd, POLLIN, 0};
        char chunk[4096];
        if (poll(&input, 1, 10) > 0) {
            const ssize_t got = read(fd, chunk, sizeof chunk);
            if (got > 0)
                bytes.append(chunk, static_cast<size_t>(got));
        }
    }
    return bytes;
}

class Buffer : public testing::TestWithParam<Shown> {
protected:
    void SetUp() override { ASSERT_EQ(pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0); }

    void TearDown() override
    {
        close(fds_[0]);
        close(fds_[1]);
    }

    std::unique_ptr<std::streambuf> buffer() { return display_buffer(fds_[1], encoding()); }
    Encoding encoding() const { return GetParam().encoding; }

    // Fills the pipe until it takes no more; returns how much it holds.
    size_t fill()
    {
        const std::string block(4096, '.');
        size_t held = 0;
        for (size_t size = block.size(); size > 0; size /= 2) {
            ssize_t wrote;
            while ((wrote = write(fds_[1], block.data(), size)) > 0)
                held += static_cast<size_t>(wrote);
        }
        return held;
    }

    std::string drain(size_t size, Bound bound) { return ::drain(fds_[0], size, bound); }

    // All that the pipe holds now.
    std::string written()
    {
        std::string bytes;
        char chunk[4096];
        ssize_t got;
        while ((got = read(fds_[0], chunk, sizeof chunk)) > 0)
            bytes.append(chunk, static_cast<size_t>(got));
        return bytes;
    }

private:
    int fds_[2] = {-1, -1};
};

// A flush that falls inside a two-byte character: the character waits for
// the rest, and is shown whole.
TEST_P(Buffer, KeepsWhatAFlushWouldCut)
{
    auto display = buffer();
    std::ostream out(display.get());
    out << "\xB3\xB1\xD1" << std::flush;  // 潮 and the first byte of 砚
    const std::string first = written();
    out << "\xE2\n" << std::flush;
    const std::string whole = first + written();
    EXPECT_TRUE(out.good());
    EXPECT_EQ(whole, shown_in(encoding(), "潮砚\n"));
    if (encoding() == Encoding::utf8) {
        EXPECT_EQ(first, "潮");
    }
}

// The listing split into two flushes at every byte, a lone lead byte first
// among them: the stream stays good, and the screen shows exactly what one
// flush of it shows.
// A character of GBK's own, beyond GB2312 (0x81 0x40, 丂), converts as GBK.
TEST_P(Buffer, ShowsWhatOnlyGbkHas)
{
    auto display = buffer();
    std::ostream out(display.get());
    out << "\x81\x40\n" << std::flush;
    EXPECT_TRUE(out.good());
    EXPECT_EQ(written(), shown_in(encoding(), "丂\n"));
}

TEST_P(Buffer, SameWhereverAFlushFalls)
{
    const std::string listing = expected_listing();
    const std::string expected = shown_in(encoding(), listing_as_read());
    for (size_t cut = 0; cut <= listing.size(); ++cut) {
        SCOPED_TRACE("flushed after byte " + std::to_string(cut));
        {
            auto display = buffer();
            std::ostream out(display.get());
            out << listing.substr(0, cut) << std::flush;
            EXPECT_TRUE(out.good());
            out << listing.substr(cut) << std::flush;
            EXPECT_TRUE(out.good());
        }
        ASSERT_EQ(written(), expected);
    }
}

// Long text with no flush goes out in pieces, as from any stream's buffer,
// and the rest at the end: nothing waits for a flush that may never come.
TEST_P(Buffer, ShowsLongTextUnflushed)
{
    std::string text;
    for (int line = 0; line < 800; ++line)
        text += "潮砚\t" + std::to_string(line) + "\n";  // 8 KiB or more
    auto display = buffer();
    std::ostream out(display.get());
    out << to_gbk(text);
    const std::string before_any_flush = written();
    EXPECT_GE(before_any_flush.size(), 4096u);
    display.reset();
    EXPECT_EQ(before_any_flush + written(), shown_in(encoding(), text));
}

// Bytes that are not GBK are never lost: they go out as they are, a
// character cut at the very end too.
TEST_P(Buffer, PassesNonGbkBytesAsIs)
{
    {
        auto display = buffer();
        std::ostream out(display.get());
        // 潮, a byte that is not GBK, a line end; then a character cut at the end.
        out << "\xB3\xB1\xFF\n" << std::flush << "c\xB3";
    }
    EXPECT_EQ(written(), shown_in(encoding(), "潮") + "\xFF\nc\xB3");
}

// The processor time that the calling thread has used so far.
std::chrono::microseconds thread_cpu_time()
{
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return std::chrono::seconds(used.tv_sec) +
           std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::nanoseconds(used.tv_nsec));
}

// An output that another program left non-blocking, and that is full for a
// while (a terminal stopped with Ctrl-S): the text waits for room, asleep,
// and is shown once, whole, rather than failing.
TEST_P(Buffer, WaitsForRoomNonBlocking)
{
    auto display = buffer();
    std::ostream out(display.get());
    const std::string expected = shown_in(encoding(), "潮砚\n");
    const size_t held = fill();
    std::string drained;
    const Bound full_for = 500ms;
    const auto started = std::chrono::steady_clock::now();
    std::thread reader([&] {
        std::this_thread::sleep_for(full_for);
        drained = drain(held + expected.size(), 5s);
    });
    const auto cpu_before = thread_cpu_time();
    out << "\xB3\xB1\xD1\xE2\n" << std::flush;
    const auto cpu_used = thread_cpu_time() - cpu_before;
    const auto waited = std::chrono::steady_clock::now() - started;
    reader.join();
    EXPECT_TRUE(out.good());
    EXPECT_GE(std::chrono::duration_cast<Bound>(waited).count(), full_for.count())
        << "ms waited: the output was not full";
    // A wait that spins takes its share of a processor all the while, on
    // a loaded machine a quarter of one or more.
    EXPECT_LT(std::chrono::duration_cast<Bound>(cpu_used).count(), 50)
        << "ms of processor time while the output was full for " << full_for.count() << " ms";
    EXPECT_EQ(drained.size() > held ? drained.substr(held) : "", expected);
    display.reset();
    EXPECT_EQ(written(), "") << "written again at the end";
}

// Far more text than a terminal's buffer or the conversion's scratch space
// holds, in one flush and in many, to a terminal left non-blocking that is
// read slowly: every line is shown once, in order.
TEST_P(Buffer, LongTextWholeNonBlocking)
{
    const Pty pty = open_pty();
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
    cfmakeraw(&raw);  // the bytes as written, line feeds too
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &raw), 0);
    fcntl(pty.slave, F_SETFL, fcntl(pty.slave, F_GETFL) | O_NONBLOCK);

    std::string text;
    std::string expected;
    for (int line = 0; line < 20000; ++line) {
        text += "\xB3\xB1\xD1\xE2\t" + std::to_string(line) + "\n";  // 潮砚
        expected += shown_in(encoding(), "潮砚\t") + std::to_string(line) + "\n";
    }
    std::string shown;
    std::thread reader([&] { shown = ::drain(pty.master, 2 * expected.size(), 10s); });
    {
        auto display = display_buffer(pty.slave, encoding());
        std::ostream out(display.get());
        out << text << std::flush;  // all at once
        for (size_t at = 0; at < text.size(); at += 1000)
            out << text.substr(at, 1000) << std::flush;  // and in pieces
        EXPECT_TRUE(out.good());
    }
    reader.join();
    EXPECT_TRUE(shown == expected + expected)
        << "shown " << shown.size() << " bytes of " << 2 * expected.size();
    close(pty.slave);
    close(pty.master);
}

INSTANTIATE_TEST_SUITE_P(, Buffer, testing::ValuesIn(encodings),
                         [](const auto& info) { return std::string(info.param.name); });

// A write that fails makes the stream fail, so that the program can say so.
TEST(Display, FailedWriteFailsTheStream)
{
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    for (const Shown& shown : encodings) {
        SCOPED_TRACE(shown.name);
        auto display = display_buffer(full, shown.encoding);
        std::ostream out(display.get());
        out << "\xB3\xB1\xD1\xE2\n" << std::flush;
        EXPECT_TRUE(out.bad());
        EXPECT_EQ(display->pubsync(), -1) << "a flush after the failed write said it was done";
        // Long text with no flush fails at once, where it goes out in pieces.
        auto unflushed = display_buffer(full, shown.encoding);
        std::ostream long_out(unflushed.get());
        long_out << std::string(3 * 4096, 'x');
        EXPECT_TRUE(long_out.bad()) << "no failure before the flush";
    }
    close(full);
}

}  // namespace
