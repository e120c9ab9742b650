// Standard output as the person at a terminal reads it.
//
// The program writes GBK text to std::cout. Where standard output is a
// terminal (on Windows a console), ReadableOutput puts a stream buffer on
// std::cout for as long as it lives, which shows that text in the terminal's
// own encoding (on POSIX the one that encoding.h decides). A file or a pipe
// gets the bytes as they are, through std::cout's own buffer: something that
// reads them may rely on them.
//
// display-posix.cpp and display-win32.cpp convert and write on each
// platform; display.cpp holds the buffering that both share.
#ifndef PHONEBOOK_DISPLAY_H
#define PHONEBOOK_DISPLAY_H

#include <memory>
#include <streambuf>
#include <string>

#include "encoding.h"

class ReadableOutput {
public:
    ReadableOutput();
    // Flushes, and gives std::cout its own buffer back.
    ~ReadableOutput();
    ReadableOutput(const ReadableOutput&) = delete;
    ReadableOutput& operator=(const ReadableOutput&) = delete;

private:
    std::unique_ptr<std::streambuf> display_;
    std::streambuf* own_ = nullptr;
};

// A stream buffer that collects what it is given and shows it at each flush.
// A multi-byte character that a flush would cut waits for the next one. A
// flush whose write fails fails, and so makes the stream fail; from then on
// nothing more is written, so that no text is shown twice or out of order.
class DisplayBuffer : public std::streambuf {
protected:
    // Shows the whole characters at the front of `text` (all of it when
    // `at_end`); returns how many bytes it took, or -1 when the write failed.
    virtual long put(const std::string& text, bool at_end) = 0;
    // Shows what is left, a cut character too. For the destructor of each
    // kind of buffer, while its put() can still be called.
    void finish();

    int sync() override;
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize size) override;

private:
    std::string pending_;
    bool failed_ = false;
};

// The buffer that ReadableOutput puts on std::cout where standard output is a
// terminal or a console, or null where it is not.
std::unique_ptr<std::streambuf> standard_output_display();

// POSIX: the same buffer, writing to the descriptor `fd` in `encoding`,
// whatever `fd` is.
std::unique_ptr<std::streambuf> display_buffer(int fd, Encoding encoding);

#endif
