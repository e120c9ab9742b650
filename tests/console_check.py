#!/usr/bin/env python3
"""The Windows program's text as a person at a terminal reads it, under Wine.

    console_check.py [--prefix WINEPREFIX] WINE [WINE_ARGUMENT...] PROGRAM

Runs WINE ... PROGRAM in a new pseudo-terminal whose locale is C.UTF-8, so
that Wine's console writes to it in UTF-8. Once the listing is on the screen
it types one key for the pause, and checks that the program ends with status
0 and that the screen held the listing's eight lines, in order, as readable
text. Raw GBK bytes would reach the terminal as another code page's
characters (under Wine 8, the C runtime reads them as code page 1252) and
fail. Then twice more with standard output in a file, as for
`phonebook.exe > list.txt`: the pause's prompt shows on the terminal, where
the person waiting reads it, and the listing does not; a key ends the wait
with status 0; with standard input /dev/null as well (`< nul`) the program
ends at once. Each time the file holds the listing alone, 155 bytes. Last,
as `phonebook.exe > CON` typed at the command processor, which opens the
console for writing alone: the listing reads right on the terminal all the
same, then the prompt, and a key ends it. Exits 0 when all is well;
otherwise prints why, with what the screen held, and exits 1.
"""

import argparse
import fcntl
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

# Bounds, in seconds. A first start of Wine, with no wineserver running yet,
# takes many seconds; the rest is quick once Wine is up, and the program
# writes the whole listing at once.
START_BOUND = 60
LISTING_BOUND = 10
PROMPT_BOUND = 10
END_BOUND = 15
# After the program has ended, how long its last output may take to arrive.
DRAIN_BOUND = 2

NAME = "潮砚"
NUMBERS = ["0104471936", "6239014", "13970264851"]
# Between name and number the program writes a tab, which Wine's console may
# pass on as it is or expand to spaces as far as its next tab stop.
SEPARATOR = r"(?:\t| +)"
ENTRIES = [re.escape(NAME) + SEPARATOR + re.escape(number) for number in NUMBERS]
LISTING = ([re.escape("遍历并输出所有元素...")] + ENTRIES +
           [re.escape("查找关键字为“潮砚”的所有数据：")] + ENTRIES)
# What a file gets as the program's standard output: the listing in GBK,
# each line feed as CR LF, 155 bytes, and nothing of the pause's.
LISTING_BYTES = "".join(
    line + "\r\n" for line in
    ["遍历并输出所有元素..."] + [NAME + "\t" + number for number in NUMBERS] +
    ["查找关键字为“潮砚”的所有数据："] + [NAME + "\t" + number for number in NUMBERS]
).encode("gbk")

# What a terminal does with a control sequence: CSI (ESC [ ... final), OSC
# (ESC ] ... BEL or ESC \), or ESC with one more character.
ESCAPE = re.compile(r"\x1b(?:\[([0-?]*)[ -/]*([@-~])|\][^\x07\x1b]*(?:\x07|\x1b\\)?|.)?",
                    re.DOTALL)


def screen_lines(output):
    """The lines that `output`, bytes written to a terminal, leaves on its screen.

    A line model only: carriage return, backspace, cursor forward (CSI C) and
    erase to the end of the line (CSI K) act on the current line; other
    control sequences (the cursor's visibility, colours) change no text and
    are dropped. Each character takes one column.
    """
    text = output.decode("utf-8", errors="replace")
    lines = [[]]
    column = 0

    def put(char):
        nonlocal column
        line = lines[-1]
        line.extend(" " * (column - len(line)))
        if column < len(line):
            line[column] = char
        else:
            line.append(char)
        column += 1

    position = 0
    for escape in list(ESCAPE.finditer(text)) + [None]:
        for char in text[position:escape.start() if escape else len(text)]:
            if char == "\n":
                lines.append([])
                column = 0
            elif char == "\r":
                column = 0
            elif char == "\b":
                column = max(column - 1, 0)
            elif char == "\t" or char >= " ":
                put(char)
        if not escape:
            break
        position = escape.end()
        parameter, final = escape.group(1), escape.group(2)
        count = int(parameter) if parameter and parameter.isdigit() else 1
        if final == "C":
            column += count
        elif final == "K" and parameter in ("", "0"):
            del lines[-1][column:]
    return ["".join(line).rstrip(" ") for line in lines]


def listing_at(lines):
    """Where on the screen the listing starts, or None if it is not there."""
    for start in range(len(lines) - len(LISTING) + 1):
        if all(re.fullmatch(expected, line)
               for expected, line in zip(LISTING, lines[start:])):
            return start
    return None


class Run:
    """The command in a new pseudo-terminal, and all that it has written."""

    def __init__(self, command, environment, output=None, no_input=False, folder=None):
        """`output`: a file for the command's standard output, in place of
        the terminal; `no_input`: its standard input /dev/null; `folder`:
        where it starts."""
        self.output = b""
        self.status = None
        self.pid, self.terminal = pty.fork()
        if self.pid == 0:
            try:
                if output:
                    os.dup2(os.open(output, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 1)
                if no_input:
                    os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
                if folder:
                    os.chdir(folder)
                os.execvpe(command[0], command, environment)
            except OSError as error:
                os.write(2, ("cannot run %s: %s\n" % (command[0], error)).encode())
            os._exit(127)
        # A terminal's size, as a person's window has: a new pseudo-terminal has none.
        fcntl.ioctl(self.terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))

    def read_until(self, done, bound):
        """Reads the terminal until done() holds or `bound` seconds have passed."""
        end = time.monotonic() + bound
        while not done():
            left = end - time.monotonic()
            if left <= 0:
                return False
            if self.status is None:
                self.poll()
            ready, _, _ = select.select([self.terminal], [], [], min(left, 0.1))
            if ready:
                try:
                    chunk = os.read(self.terminal, 4096)
                except OSError:  # EIO: no one has the terminal open any more
                    chunk = b""
                if not chunk:
                    # Nothing more to read: only the program's end is left to wait for.
                    self.wait_for_end(end - time.monotonic())
                    return done()
                self.output += chunk
        return True

    def poll(self):
        pid, status = os.waitpid(self.pid, os.WNOHANG)
        if pid == self.pid:
            self.status = status

    def wait_for_end(self, bound):
        end = time.monotonic() + bound
        while self.status is None and time.monotonic() < end:
            self.poll()
            time.sleep(0.05)

    def type(self, keys):
        os.write(self.terminal, keys)

    def lines(self):
        return screen_lines(self.output)

    def kill(self):
        """Ends whatever of the run is left: the program and what it started."""
        if self.status is None:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(self.pid, 0)
        os.close(self.terminal)


def describe(status):
    if status is None:
        return "still running"
    if os.WIFSIGNALED(status):
        return "killed by signal %d" % os.WTERMSIG(status)
    return "exit status %d" % os.WEXITSTATUS(status)


def not_in_time(run, what, bound):
    if run.status is not None:
        return "%s before the program ended" % what
    return "%s within %d s" % (what, bound)


def type_key_and_end(run, failures):
    """The key, even after a failure, so that the program can end as it
    would; then its end, with status 0."""
    if run.output and run.status is None:
        run.type(b"x")
    if run.output or run.status is not None:
        if not run.read_until(lambda: run.status is not None, END_BOUND):
            failures.append("the program did not end within %d s of a key" % END_BOUND)
        elif not os.WIFEXITED(run.status) or os.WEXITSTATUS(run.status) != 0:
            failures.append("the program ended with %s" % describe(run.status))


def listing_on_the_terminal(run, failures):
    """All of it on the terminal: the listing, then the prompt; a key ends it."""
    start = None

    def listing_shown():
        nonlocal start
        start = listing_at(run.lines())
        return start is not None

    if not run.read_until(lambda: run.output, START_BOUND):
        failures.append(not_in_time(run, "nothing on the screen", START_BOUND))
    elif not run.read_until(listing_shown, LISTING_BOUND):
        failures.append(not_in_time(run, "the listing was not on the screen", LISTING_BOUND))
    else:
        # The pause's prompt, in whatever language, comes after the listing:
        # the key is typed once the program waits for it.
        end_of_listing = start + len(LISTING)
        prompted = run.read_until(
            lambda: any(run.lines()[end_of_listing:]) or run.status is not None,
            PROMPT_BOUND)
        if not prompted:
            failures.append(not_in_time(run, "nothing after the listing", PROMPT_BOUND))
    if start is not None and run.status is not None:
        failures.append("the program ended before a key was typed")
    type_key_and_end(run, failures)


def prompt_on_the_terminal(run, failures):
    """Standard output in a file: the prompt on the terminal, and not the
    listing; a key ends it."""
    if not run.read_until(lambda: any(run.lines()) or run.status is not None, START_BOUND):
        failures.append(not_in_time(run, "no prompt on the screen", START_BOUND))
    elif run.status is not None:
        failures.append("the program ended before a key was typed")
    elif any(re.search(re.escape(NAME), line) for line in run.lines()):
        failures.append("the listing was on the screen too")
    type_key_and_end(run, failures)


def ends_at_once(run, failures):
    """Standard input /dev/null (NUL): the pause ends at once, with no key."""
    if not run.read_until(lambda: run.status is not None, START_BOUND):
        failures.append(not_in_time(run, "the program did not end with no input", START_BOUND))
    elif not os.WIFEXITED(run.status) or os.WEXITSTATUS(run.status) != 0:
        failures.append("the program ended with %s" % describe(run.status))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--prefix", help="the Wine prefix to run in (default: WINEPREFIX)")
    parser.add_argument("command", nargs="+", help="Wine, its arguments, and the program")
    arguments = parser.parse_args()
    if len(arguments.command) < 2:
        parser.error("give both Wine and the program")

    environment = dict(os.environ, LC_ALL="C.UTF-8", WINEDEBUG="-all")
    if arguments.prefix:
        # Wine takes no relative prefix.
        environment["WINEPREFIX"] = os.path.abspath(arguments.prefix)

    # `> CON` as typed at the command processor in the program's own folder:
    # a path holding & or ( would need quotes that cmd /c strips again.
    *wine, program = arguments.command
    to_con = wine + ["cmd", "/c", os.path.basename(program), ">", "CON"]

    failed = False
    with tempfile.TemporaryDirectory() as folder:
        listing_file = os.path.join(folder, "list.txt")
        for name, command, check, output, no_input, folder in (
                ("standard output the terminal", arguments.command, listing_on_the_terminal,
                 None, False, None),
                ("standard output a file", arguments.command, prompt_on_the_terminal,
                 listing_file, False, None),
                ("standard output a file, standard input /dev/null", arguments.command,
                 ends_at_once, listing_file, True, None),
                ("> CON at the command processor", to_con, listing_on_the_terminal, None,
                 False, os.path.dirname(os.path.abspath(program)))):
            run = Run(command, environment, output, no_input, folder)
            failures = []
            try:
                check(run, failures)
                if failures:
                    # Its last output, if still on the way, for the report.
                    run.read_until(lambda: False, DRAIN_BOUND)
            finally:
                run.kill()
            if output and run.status is not None:
                with open(output, "rb") as f:
                    written = f.read()
                if written != LISTING_BYTES:
                    failures.append("the file holds %r, not the listing alone (%d bytes)"
                                    % (written[:400], len(LISTING_BYTES)))
            if not failures:
                continue
            failed = True
            for failure in failures:
                print("console_check: %s: %s" % (name, failure))
            print("The screen (%s):" % describe(run.status))
            for number, line in enumerate(run.lines(), 1):
                print("%3d| %s" % (number, line))
            print("The bytes written to the terminal:")
            print(repr(run.output[:4000]))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
