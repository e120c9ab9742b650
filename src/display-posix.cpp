// Showing the text at a POSIX terminal: converted from GBK with iconv(3) to
// the character set that the locale names for the terminal.
//
// - A GB locale (GBK, GB18030, GB2312 / EUC-CN) gets the bytes as they are.
// - A character set that cannot hold the text (the C locale's ASCII,
//   Latin-1, ...) gets UTF-8, which is what terminals show today.
// - Where no conversion can be opened, the bytes as they are: nothing the
//   locale says may end the program or lose a line. Bytes that are not GBK
//   go out as they are too.
//
// Only LC_CTYPE is taken from the environment: number formats and messages
// stay as they are.

#include "display.h"

#include <cerrno>
#include <clocale>
#include <string>

#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

namespace {

const iconv_t no_conversion = reinterpret_cast<iconv_t>(-1);

// Whether the locale's character set takes the GBK bytes as they are.
bool takes_gbk(const char* codeset)
{
    std::string name;
    for (; codeset && *codeset; ++codeset) {
        const char c = *codeset;
        if (c != '-' && c != '_')
            name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return name == "GBK" || name == "GB18030" || name == "GB2312" || name == "EUCCN" ||
           name == "CP936";
}

// Writes all of `bytes`, as to a blocking terminal: one that another program
// left non-blocking is waited for, not taken for a failed one.
bool write_all(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t wrote = write(fd, bytes, size);
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd output = {fd, POLLOUT, 0};
            poll(&output, 1, -1);
            continue;
        }
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// How far a conversion got: the bytes of the text it took, and whether it
// stopped at a byte that it could not convert.
struct Converted {
    std::size_t taken;
    bool stopped;
};

// Converts the whole characters of `text` with `convert`, appending to `out`.
// A character cut at the end waits for the rest, unless `at_end`. A byte it
// cannot convert stops it when `stop` is set; otherwise it goes out as it is.
Converted convert(iconv_t convert, const std::string& text, bool at_end, bool stop,
                  std::string& out)
{
    char* from = const_cast<char*>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        char room[256];
        char* to = room;
        std::size_t room_left = sizeof room;
        const std::size_t done = iconv(convert, &from, &left, &to, &room_left);
        out.append(room, static_cast<std::size_t>(to - room));
        if (done != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        if (errno == EINVAL && !at_end)
            break;
        if (errno == EILSEQ && stop)
            return {text.size() - left, true};
        out += *from++;
        --left;
    }
    return {text.size() - left, false};
}

class TerminalBuffer : public DisplayBuffer {
public:
    explicit TerminalBuffer(int fd) : fd_(fd)
    {
        std::setlocale(LC_CTYPE, "");
        const char* codeset = nl_langinfo(CODESET);
        if (takes_gbk(codeset))
            return;
        // A character set that iconv does not know: UTF-8, as for one that
        // cannot hold the text.
        convert_ = iconv_open(codeset, "GBK");
        if (convert_ == no_conversion)
            to_utf8();
    }

    ~TerminalBuffer() override
    {
        finish();
        if (convert_ != no_conversion)
            iconv_close(convert_);
    }

    TerminalBuffer(const TerminalBuffer&) = delete;
    TerminalBuffer& operator=(const TerminalBuffer&) = delete;

private:
    // UTF-8 from here on, which holds all of GBK; or, where even that cannot
    // be opened, the bytes as they are.
    void to_utf8()
    {
        if (convert_ != no_conversion)
            iconv_close(convert_);
        convert_ = iconv_open("UTF-8", "GBK");
        in_utf8_ = true;
    }

    long put(const std::string& text, bool at_end) override
    {
        std::string out;
        const Converted done = convert_text(text, at_end, out);
        return write_all(fd_, out.data(), out.size()) ? static_cast<long>(done.taken) : -1;
    }

    Converted convert_text(const std::string& text, bool at_end, std::string& out)
    {
        if (convert_ != no_conversion) {
            const Converted done = convert(convert_, text, at_end, !in_utf8_, out);
            if (!done.stopped)
                return done;
            // A character that the locale's character set cannot hold (or a
            // byte that is not GBK): UTF-8 for all of the text.
            to_utf8();
            out.clear();
            if (convert_ != no_conversion)
                return convert(convert_, text, at_end, false, out);
        }
        out = text;
        return {text.size(), false};
    }

    int fd_;
    iconv_t convert_ = no_conversion;  // none: the bytes as they are
    bool in_utf8_ = false;
};

}  // namespace

std::unique_ptr<std::streambuf> display_buffer(std::intptr_t output)
{
    return std::make_unique<TerminalBuffer>(static_cast<int>(output));
}

std::string terminal_text(const std::string& utf8)
{
    const iconv_t to_locale = iconv_open(nl_langinfo(CODESET), "UTF-8");
    if (to_locale == no_conversion)
        return utf8;
    std::string out;
    const bool held = !convert(to_locale, utf8, true, true, out).stopped;
    iconv_close(to_locale);
    return held ? out : utf8;
}

std::unique_ptr<std::streambuf> standard_output_display()
{
    if (!isatty(STDOUT_FILENO))
        return nullptr;
    return display_buffer(STDOUT_FILENO);
}
