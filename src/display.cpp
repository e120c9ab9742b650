// What the display buffers of both platforms share: collecting the text
// until a flush, and the buffer's place on std::cout.

#include "display.h"

#include <iostream>

ReadableOutput::ReadableOutput() : display_(standard_output_display())
{
    if (display_)
        own_ = std::cout.rdbuf(display_.get());
}

ReadableOutput::~ReadableOutput()
{
    if (!display_)
        return;
    std::cout.flush();
    std::cout.rdbuf(own_);
}

void DisplayBuffer::finish()
{
    if (!failed_ && !pending_.empty())
        put(pending_, true);
    pending_.clear();
}

int DisplayBuffer::sync()
{
    if (failed_)
        return -1;
    if (pending_.empty())
        return 0;
    const long taken = put(pending_, false);
    if (taken < 0) {
        // What a failed write took, if anything, is not known: nothing of
        // this text, nor any after it, is written again.
        failed_ = true;
        pending_.clear();
        return -1;
    }
    pending_.erase(0, static_cast<std::size_t>(taken));
    return 0;
}

DisplayBuffer::int_type DisplayBuffer::overflow(int_type c)
{
    if (failed_)
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        pending_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
}

std::streamsize DisplayBuffer::xsputn(const char* text, std::streamsize size)
{
    if (failed_)
        return 0;
    pending_.append(text, static_cast<std::size_t>(size));
    // Long text with no flush goes out in pieces, as from any stream's buffer.
    if (pending_.size() >= 4096 && sync() != 0)
        return 0;
    return size;
}
