#!/usr/bin/env python3
"""Checks what a lane's ctest ran, from the JUnit report ctest wrote:
    .ci/cases.py LANE REPORT LOG BUILD_DIR
- every suite ran as many cases as .ci/cases/LANE counts for it ("Suite N"),
  no fewer, no more: those missing are named;
- no case said NOT RUN (skipped, disabled, not found) unless a line of that
  file lets it off, with its reason: "not-run REGEX REASON...";
- every line of ctest's in LOG fits in 80 columns as a terminal shows them
  (a wide character takes two), but those that name BUILD_DIR (as Wine does
  too, each character past ASCII as \\hex).
With CI_CASES=write, the counts are written into .ci/cases/LANE instead of
checked (its not-run lines kept)."""
import collections
import os
import re
import sys
import unicodedata
import xml.etree.ElementTree as ET

lane, report, log, build = sys.argv[1:5]
listing = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cases", lane)
failed = []


def suite(name):
    return re.split(r"[./]", name, maxsplit=1)[0]


expected, excused = {}, []
if os.path.exists(listing):
    for line in open(listing, encoding="utf-8"):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "not-run":
            excused.append((re.compile(words[1]), " ".join(words[2:])))
        else:
            expected[words[0]] = int(words[1])

cases = ET.parse(report).getroot().iter("testcase") if os.path.exists(report) else []
ran, not_run = collections.Counter(), collections.defaultdict(list)
for case in cases:
    name, status = case.get("name"), case.get("status")
    if status in ("run", "fail"):
        ran[suite(name)] += 1
        continue
    why = next((why for pattern, why in excused if pattern.search(name)), None)
    if why is None:
        failed.append(f"NOT RUN: {name} ({status})")
        not_run[suite(name)].append(name)
    else:
        print(f"not run, as .ci/cases/{lane} lets it: {name} ({why})")
        ran[suite(name)] += 1

if os.environ.get("CI_CASES") == "write":
    kept = [l for l in open(listing, encoding="utf-8") if l.startswith(("#", "not-run"))] \
        if os.path.exists(listing) else []
    with open(listing, "w", encoding="utf-8") as out:
        out.writelines(kept)
        out.writelines(f"{name} {count}\n" for name, count in sorted(ran.items()))
    print(f"{listing}: {sum(ran.values())} cases written")
else:
    for name in sorted(set(expected) | set(ran)):
        want, got = expected.get(name, 0), ran[name]
        if got != want:
            missing = ", ".join(not_run[name]) or "not in the report"
            failed.append(f"{name}: {got} cases ran, .ci/cases/{lane} counts {want}"
                          + (f"; missing: {missing}" if got < want else ""))

# The lines from ctest's first on: what comes before (a build's) is not its.
# (Wine names the build tree with each character past ASCII as \hex.)
in_ctest = False
builds = (build, "".join(c if ord(c) < 128 else f"\\{ord(c):x}" for c in build))
for line in open(log, encoding="utf-8", errors="replace") if os.path.exists(log) else []:
    line = line.rstrip("\n")
    in_ctest = in_ctest or line.startswith(("Test project ", "Internal ctest "))
    columns = sum(0 if unicodedata.combining(c) else
                  2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)
    if in_ctest and columns > 80 and not any(path in line for path in builds):
        failed.append(f"{columns} columns wide: {line}")

for line in failed:
    print(f"{lane}: {line}", file=sys.stderr)
sys.exit(1 if failed else 0)
