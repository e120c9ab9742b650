#!/usr/bin/env python3
"""Runs a Windows program under Wine with a console of its own.

    with_console.py WINE [WINE_ARGUMENT...] PROGRAM [ARGUMENT...]

Wine gives a program a console only where one of its standard streams is a
terminal, and a console of a window only where there is a display. Here the
command's standard input is a new pseudo-terminal, so that Wine's console
is there for the tests that show text on it and read it back; standard
output and standard error stay as they are, for whoever reads the tests'
results. What the console writes to the terminal is read and dropped.
Exits with the command's status; a signal that ends this script ends the
command too.
"""

import fcntl
import os
import pty
import signal
import struct
import subprocess
import sys
import termios
import threading


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    master, slave = pty.openpty()
    # A terminal's size, as a person's window has: a new pseudo-terminal has none.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 120, 0, 0))
    child = subprocess.Popen(sys.argv[1:], stdin=slave, start_new_session=True)
    os.close(slave)

    def drain():
        while True:
            try:
                if not os.read(master, 65536):
                    return
            except OSError:  # EIO: no one has the terminal open any more
                return

    threading.Thread(target=drain, daemon=True).start()

    def end(number, _frame):
        child.kill()
        child.wait()
        sys.exit(128 + number)

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, end)
    return child.wait()


if __name__ == "__main__":
    sys.exit(main())
