// Showing the text at a POSIX terminal, in the terminal's encoding
// (encoding.h): a GB terminal gets the bytes as they are, every other one
// the text converted from GBK to UTF-8 with iconv(3). Bytes that are not
// GBK go out as they are, and where no conversion can be opened all of the
// text does: nothing may end the program or lose a line.

#include "display.h"

#include <cerrno>
#include <string>

#include <iconv.h>
#include <poll.h>
#include <unistd.h>

namespace {

const iconv_t no_conversion = reinterpret_cast<iconv_t>(-1);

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

// Converts the whole characters of `text` with `convert`, appending to `out`;
// returns how many bytes of `text` it took. A character cut at the end waits
// for the rest, unless `at_end`. A byte that it cannot convert goes out as
// it is.
std::size_t convert(iconv_t convert, const std::string& text, bool at_end, std::string& out)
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
        out += *from++;
        --left;
    }
    return text.size() - left;
}

class TerminalBuffer : public DisplayBuffer {
public:
    TerminalBuffer(int fd, Encoding encoding) : fd_(fd)
    {
        if (encoding == Encoding::utf8)
            to_utf8_ = iconv_open("UTF-8", "GBK");
    }

    ~TerminalBuffer() override
    {
        finish();
        if (to_utf8_ != no_conversion)
            iconv_close(to_utf8_);
    }

    TerminalBuffer(const TerminalBuffer&) = delete;
    TerminalBuffer& operator=(const TerminalBuffer&) = delete;

private:
    long put(const std::string& text, bool at_end) override
    {
        if (to_utf8_ == no_conversion)
            return write_all(fd_, text.data(), text.size()) ? static_cast<long>(text.size()) : -1;
        std::string out;
        const std::size_t taken = convert(to_utf8_, text, at_end, out);
        return write_all(fd_, out.data(), out.size()) ? static_cast<long>(taken) : -1;
    }

    int fd_;
    iconv_t to_utf8_ = no_conversion;  // none: the bytes as they are
};

}  // namespace

std::unique_ptr<std::streambuf> display_buffer(int fd, Encoding encoding)
{
    return std::make_unique<TerminalBuffer>(fd, encoding);
}

std::unique_ptr<std::streambuf> standard_output_display()
{
    if (!isatty(STDOUT_FILENO))
        return nullptr;
    return display_buffer(STDOUT_FILENO, terminal_encoding());
}
