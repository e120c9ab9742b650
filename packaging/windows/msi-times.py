#!/usr/bin/env python3
"""Gives a Windows Installer package's summary the time of its sources.

    msi-times.py PACKAGE SECONDS

wixl writes the clock's time into the summary, as the package's creation and
its last save: this writes SECONDS since 1970 (SOURCE_DATE_EPOCH) in both
places instead, through libmsi (Debian: gir1.2-libmsi-1.0, python3-gi), so
that the same sources make the same package whenever they are built.
"""
import sys

import gi

gi.require_version("Libmsi", "1.0")
from gi.repository import Libmsi  # noqa: E402

# A FILETIME counts 100 ns since 1601, 11644473600 s before 1970.
SECONDS_BEFORE_1970 = 11644473600


def main():
    if len(sys.argv) != 3 or not sys.argv[2].isdigit():
        sys.exit("usage: msi-times.py PACKAGE SECONDS")
    package, seconds = sys.argv[1], int(sys.argv[2])
    filetime = (seconds + SECONDS_BEFORE_1970) * 10_000_000
    database = Libmsi.Database.new(package, Libmsi.DbFlags.TRANSACT, None)
    summary = Libmsi.SummaryInfo.new(database, 2)
    for time in (Libmsi.Property.CREATED_TM, Libmsi.Property.LASTSAVED_TM):
        summary.set_filetime(time, filetime)
    summary.persist()
    database.commit()


if __name__ == "__main__":
    main()
