// The display's stream buffer fed any bytes, flushed wherever the input
// says, in either encoding: what it shows on a pipe must be what one flush
// of the same bytes shows, and a GB terminal must get the bytes as they are.
//
// The input: one byte of choices, then as many bytes as it asks for, each
// the length of a piece before a flush, then the text.
//   bit 0     the terminal's encoding: 0 GBK, 1 UTF-8
//   bit 1     the text put a byte at a time (the buffer's overflow) rather
//             than written a piece at a time
//   bit 2     the last piece flushed too, rather than left to the buffer's
//             destruction
//   bit 3     the text repeated past 8 KiB, so that the buffer shows long
//             text on its own
//   bits 4-7  how many flushes cut the text (0 to 15)

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "display.h"

namespace {

// At most 64 of `bytes` from `from` on, in hex.
std::string hex(const std::string& bytes, std::size_t from = 0)
{
    std::string shown = from > 0 ? " ..." : "";
    char byte[4];
    for (std::size_t i = from; i < bytes.size() && i < from + 64; ++i) {
        std::snprintf(byte, sizeof byte, " %02x", static_cast<unsigned char>(bytes[i]));
        shown += byte;
    }
    return bytes.size() > from + 64 ? shown + " ..." : shown;
}

[[noreturn]] void fail(const char* what, const std::string& text, Encoding encoding)
{
    std::fprintf(stderr, "%s, %s, text of %zu bytes:%s\n", what,
                 encoding == Encoding::utf8 ? "UTF-8" : "GBK", text.size(), hex(text).c_str());
    std::abort();
}

// Fails where `got` is not `expected`, showing both from a little before
// the first byte where they differ.
void expect_shown(const std::string& got, const std::string& expected, const char* what,
                  const std::string& text, Encoding encoding)
{
    if (got == expected)
        return;
    std::size_t differ = 0;
    while (differ < got.size() && differ < expected.size() && got[differ] == expected[differ])
        ++differ;
    const std::size_t from = differ > 8 ? differ - 8 : 0;
    std::fprintf(stderr, "shown (%zu bytes), differing at byte %zu:%s\n", got.size(), differ,
                 hex(got, from).c_str());
    std::fprintf(stderr, "expected (%zu bytes):%s\n", expected.size(), hex(expected, from).c_str());
    fail(what, text, encoding);
}

// A pipe that no other program reads, and that holds all a run shows: the
// buffer writes as to a blocking terminal, so it must never find it full.
class Pipe {
public:
    Pipe()
    {
        if (pipe2(fds_, O_CLOEXEC) != 0) {
            std::perror("pipe2");
            std::abort();
        }
        fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);  // as much as it may; what it holds is asked below
        fcntl(fds_[0], F_SETFL, fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
        const int held = fcntl(fds_[1], F_GETPIPE_SZ);
        capacity_ = held > 0 ? static_cast<std::size_t>(held) : 65536;
    }

    int in() const { return fds_[1]; }

    // The most text a run may show at once: one byte of GBK is at most three
    // of UTF-8 (0x80, the euro sign), with room to spare.
    std::size_t most_text() const { return capacity_ / 4; }

    // All that the pipe holds now.
    std::string drain()
    {
        std::string bytes;
        char chunk[65536];
        ssize_t got;
        while ((got = read(fds_[0], chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
            if (got > 0)
                bytes.append(chunk, static_cast<std::size_t>(got));
        }
        return bytes;
    }

private:
    int fds_[2] = {-1, -1};
    std::size_t capacity_ = 0;
};

Pipe& shown_on()
{
    static Pipe pipe;
    return pipe;
}

// What the display shows of `text`, given in `pieces` with a flush after
// each (the last one's flush only when `flush_last`), a byte at a time or a
// piece at a time.
std::string shown(const std::vector<std::string>& pieces, Encoding encoding, bool by_byte,
                  bool flush_last, const std::string& text)
{
    Pipe& pipe = shown_on();
    {
        auto display = display_buffer(pipe.in(), encoding);
        std::ostream out(display.get());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (by_byte) {
                for (char byte : pieces[i])
                    out.put(byte);
            } else {
                out.write(pieces[i].data(), static_cast<std::streamsize>(pieces[i].size()));
            }
            if (i + 1 < pieces.size() || flush_last)
                out.flush();
            if (!out.good())
                fail("the stream failed", text, encoding);
        }
    }
    return pipe.drain();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t choices = data[0];
    const Encoding encoding = choices & 1 ? Encoding::utf8 : Encoding::gbk;
    const bool by_byte = choices & 2;
    const bool flush_last = choices & 4;
    const bool long_text = choices & 8;
    const std::size_t cuts = choices >> 4;
    if (size < 1 + cuts)
        return 0;
    const std::uint8_t* lengths = data + 1;
    std::string text(reinterpret_cast<const char*>(data + 1 + cuts), size - 1 - cuts);
    if (long_text && !text.empty()) {
        const std::string once = text;
        while (text.size() <= 8192)
            text += once;
    }
    if (text.size() > shown_on().most_text())
        return 0;

    std::vector<std::string> pieces;
    std::size_t at = 0;
    for (std::size_t cut = 0; cut < cuts; ++cut) {
        // A piece's length, scaled up for long text so that the cuts reach into it.
        const std::size_t length = long_text ? lengths[cut] * 64u + lengths[cut] % 7 : lengths[cut];
        const std::size_t piece = length < text.size() - at ? length : text.size() - at;
        pieces.push_back(text.substr(at, piece));
        at += piece;
    }
    pieces.push_back(text.substr(at));

    const std::string in_pieces = shown(pieces, encoding, by_byte, flush_last, text);
    const std::string at_once = shown({text}, encoding, false, true, text);
    expect_shown(in_pieces, at_once, "shown otherwise than in one flush", text, encoding);
    if (encoding == Encoding::gbk)
        expect_shown(at_once, text, "a GB terminal got other bytes than the text", text, encoding);
    return 0;
}
