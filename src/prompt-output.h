// Where the prompt of the wait for a key goes, on POSIX: standard error,
// through nothing that can block, so that output that is stopped (Ctrl-S)
// or full holds the program nowhere but in the wait itself.
#ifndef PHONEBOOK_PROMPT_OUTPUT_H
#define PHONEBOOK_PROMPT_OUTPUT_H

#include <string>

// A terminal on standard error is written through a non-blocking file
// description of the program's own: the controlling terminal's, whatever
// name standard error has for it (/dev/tty too), or one opened for another
// terminal (descriptors.h). A file or a pipe is written once the wait says it takes more: a
// file always does, and a pipe with room takes the prompt whole.
class PromptOutput {
public:
    // `tty`: the wait's own non-blocking file description of the
    // controlling terminal; or, where `tty_blocks`, a descriptor that shares
    // standard input's, in which case standard error itself is written, a
    // byte at a time.
    PromptOutput(int tty, bool tty_blocks);
    ~PromptOutput();
    PromptOutput(const PromptOutput&) = delete;
    PromptOutput& operator=(const PromptOutput&) = delete;

    // Writes `text` from the start, in place of what is still unwritten;
    // nothing where there is nowhere to write it.
    void show(const std::string& text);
    // Ends the prompt's line where any of the prompt was shown, rather than
    // writing the rest of it.
    void end_line();

    // Where the wait is to ask whether more can be written: -1 when nothing is due.
    int due() const;
    // Writes what the output takes now.
    void write_some();

private:
    int fd_ = -1;
    int own_ = -1;
    std::string unwritten_;
    bool bytewise_ = false;  // the output blocks: a byte at a time
    bool shown_ = false;     // some of the prompt is on the screen
};

#endif
