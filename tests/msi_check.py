#!/usr/bin/env python3
"""The Windows installer, installed under Wine as a person installs it.

One scenario a run, each in a Wine prefix of its own, made here if it is not
there yet:
- installs: the MSI installs silently; the program it installs, started as
  its Start-menu shortcut says, writes the listing; the list of installed
  programs holds one entry for it with its version and publisher, the
  folder, the program's icon and a size; the File table holds the program's
  version as its version resource has it; msiexec /x leaves nothing of it
  behind.
- upgrades: an MSI of a later version, and one of that same version built
  from other sources, each replace what is there and leave one entry, and
  the same build installed again leaves it as it is; an older version is
  refused, with a message in both languages.
- chosen-folder: installed into a folder of the user's choice, whose path
  holds a space and Chinese characters, it stays there: the next version
  installed with no properties, and a repair, go to the same folder, the
  shortcut with them, and removal leaves neither the folder nor the value
  that kept it; a folder given on the command line at an upgrade wins over
  the one kept, and is kept in its place.
- given-again: a folder given on the command line to the product installed
  changes nothing: the same MSI again, a repair, and a removal, each given
  another folder, leave the program where it was (and the removal takes it
  from there); a relative folder is refused, and nothing installed, a
  drive's ":\" further on in it too.
- tables: with no Wine, the tables as Windows Installer's standard
  validation has them for what this package holds: each long file or
  folder name has an 8.3 short name beside it (short|long), the versioned
  program its languages; and the program's icon is the entry's
  (ARPPRODUCTICON) and the shortcut's.
- made-folders: installed into a folder whose parents are new, two deep,
  removal takes them all; where a parent was there before (empty), it is
  left as it was, and only what the install made above it (given with
  forward slashes) goes; a folder given through "..", kept as Windows has it,
  and the folder it only names, made by the user after the install, left.

  msi_check.py --scenario NAME --wine wine --wineserver wineserver --prefix DIR
               --cmake cmake --make-msi make-msi.cmake --msiinfo msiinfo
               --msi phonebook-1.0.0-win64.msi --version 1.0.0 --publisher NAME
               --work DIR
"""

import argparse
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile

BOUND = 120  # seconds for any one command; a first msiexec in a prefix is slow
LOG_LINES = 30  # of msiexec's log, where it fails

LISTING = (
    "遍历并输出所有元素...\n"
    "潮砚\t0104471936\n"
    "潮砚\t6239014\n"
    "潮砚\t13970264851\n"
    "查找关键字为“潮砚”的所有数据：\n"
    "潮砚\t0104471936\n"
    "潮砚\t6239014\n"
    "潮砚\t13970264851\n"
)
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
# Where the package keeps the folder it installed to.
FOLDER_KEY = r"HKLM\Software\phonebook"
DEFAULT_FOLDER = r"C:\Program Files\phonebook"
CHOSEN_FOLDER = r"C:\我的 工具\电话簿"
# Another, given at an upgrade over an install in CHOSEN_FOLDER: a space and
# Chinese characters too.
MOVED_FOLDER = r"C:\其他 工具\电话簿"
# Given to the product installed, which must not go there.
AGAIN_FOLDER = r"C:\Again"
OTHER_FOLDER = r"C:\Other 其他"
# Two new folders above the one installed into.
NESTED_FOLDER = r"C:\工具 箱\新\电话簿"
# A folder the user had before, empty, and one inside it, whose parent the
# install makes.
USERS_FOLDER = r"C:\已有"
INSIDE_USERS_FOLDER = USERS_FOLDER + r"\新\电话簿"
# A folder named on the way to the one installed into (a "." on the way
# too), which the install does not make, and the user makes after it.
PASSED_FOLDER = r"C:\经过"
DOTTED_FOLDER = PASSED_FOLDER + r"\..\新 箱\.\电话簿"
UNDOTTED_FOLDER = r"C:\新 箱\电话簿"
# No whole path: from msiexec's current folder, from drive C's, and one with
# a drive's ":\" further on.
RELATIVE_FOLDERS = ["relpb", r"C:relpb", r"relpb\C:\y"]
# Every folder a scenario installs into or names.
FOLDERS = [DEFAULT_FOLDER, CHOSEN_FOLDER, MOVED_FOLDER, AGAIN_FOLDER, OTHER_FOLDER,
           NESTED_FOLDER, INSIDE_USERS_FOLDER, PASSED_FOLDER, UNDOTTED_FOLDER]
# What is there in a new prefix, above them.
SYSTEM_FOLDERS = {"c:", r"c:\program files"}
SHORTCUT_NAME = "电话簿.lnk"
FILES = ["README.md", "README.zh-CN.md", "phonebook.exe"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Wine:
    def __init__(self, wine, prefix, logs):
        self.wine = wine
        self.wineserver = None
        self.prefix = prefix
        self.logs = logs  # msiexec's, one a run
        self.runs = 0
        # A Simplified Chinese system, whatever the tester's locale, whose ANSI
        # code page (936) holds the Chinese folder: Wine reads it from
        # msiexec's command line in UTF-8, and writes it into a shortcut's
        # LinkInfo in that code page.
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", LC_ALL="zh_CN.UTF-8")

    def make_prefix(self, wineserver):
        """The prefix set up, where it is not yet, and its server kept
        running between the runs of Wine, each of which would otherwise
        start one anew, seconds each on a busy machine: until end(). The
        setting up is let end, Wine's own processes with it: where a run
        comes while they still start, two service managers hold each other
        up, the RPC service never starts, and each msiexec waits 10 s for it,
        twice. Wine's own processes (services.exe and the like), which live
        as long as the server, are then started anew on the null device:
        started by a later run, they would hold that run's pipes open to its
        end."""
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        made = subprocess.run([self.wine, "wineboot", "--init"], env=self.env, timeout=300,
                              **quiet)
        check(made.returncode == 0, f"wineboot --init failed: {made.returncode}")
        subprocess.run([wineserver, "--wait"], env=self.env, timeout=300)
        # For a minute after the last run, should end() not be reached.
        started = subprocess.run([wineserver, "-p", "60"], env=self.env, timeout=60, **quiet)
        check(started.returncode == 0, f"wineserver -p 60 failed: {started.returncode}")
        self.wineserver = wineserver
        booted = subprocess.run([self.wine, "wineboot"], env=self.env, timeout=300, **quiet)
        check(booted.returncode == 0, f"wineboot failed: {booted.returncode}")

    def end(self):
        """The prefix's server ended, and Wine with it."""
        if self.wineserver is None:
            return
        subprocess.run([self.wineserver, "-k"], env=self.env, stderr=subprocess.DEVNULL,
                       timeout=60)
        subprocess.run([self.wineserver, "--wait"], env=self.env, timeout=60)

    def run(self, *args, stdin=subprocess.DEVNULL, bound=BOUND, cwd=None):
        return subprocess.run([self.wine, *args], stdin=stdin, capture_output=True,
                              env=self.env, timeout=bound, cwd=cwd)

    def unix(self, windows_path):
        """The file in the prefix that a C: path names."""
        drive, _, rest = windows_path.partition(":\\")
        check(drive.upper() == "C", f"not on drive C: {windows_path}")
        return os.path.join(self.prefix, "drive_c", *rest.split("\\"))

    def msiexec(self, *args, cwd=None):
        """msiexec's exit status, the low byte of Windows's (1603 is 67), and
        for a failure to show: what it wrote and the end of its log.

        Status 1 is none of Windows Installer's, whose codes are 1601 and up,
        but msiexec or Wine failing on its own: such a run is tried once
        more, and says so.
        """
        for attempt in (1, 2):
            self.runs += 1
            log = os.path.join(self.logs, f"msiexec-{self.runs}.log")
            ran = self.run("msiexec", *args, "/qn", "/l*v", log, cwd=cwd)
            account = f"msiexec {' '.join(args)} /qn: {ran.returncode}"
            for name, text in (("stdout", ran.stdout), ("stderr", ran.stderr)):
                if text.strip():
                    account += f"\n{name}:\n{text.decode('utf-8', 'replace').rstrip()}"
            tail = []
            if os.path.exists(log):
                with open(log, encoding="gbk", errors="replace") as f:
                    tail = f.read().splitlines()[-LOG_LINES:]
            if tail:
                account += f"\nthe end of {log}:\n" + "\n".join(tail)
            else:
                account += f" (nothing in {log})"
            if ran.returncode != 1 or attempt == 2:
                return ran.returncode, account
            print(f"{account}\nonce more")

    def entries(self):
        """The uninstall entries named phonebook: {key: {value: data}}."""
        out = self.run("reg", "query", UNINSTALL_KEY, "/s").stdout.decode("utf-8", "replace")
        entries, key = {}, None
        for line in out.splitlines():
            if line.startswith("HKEY_"):
                key = line.strip()
                entries[key] = {}
            elif key and line.startswith("    "):
                fields = line.strip().split("    ")
                if len(fields) >= 2:
                    entries[key][fields[0]] = fields[2] if len(fields) > 2 else ""
        return {k: v for k, v in entries.items() if v.get("DisplayName") == "phonebook"}

    def values(self, key):
        """The values of a registry key, {name: data}, as text; None where there
        is no such key. Read from what reg export writes, UTF-16, which holds
        any text (reg query writes in the console's code page)."""
        exported = os.path.join(self.logs, "values.reg")
        if os.path.exists(exported):
            os.remove(exported)
        if self.run("reg", "export", key, exported, "/y").returncode != 0:
            return None
        with open(exported, encoding="utf-16") as f:
            lines = f.read().splitlines()
        values = {}
        for line in lines:
            if line.startswith('"') and '"=' in line:
                name, _, data = line[1:].partition('"=')
                if data.startswith('"') and data.endswith('"'):
                    data = data[1:-1].replace("\\\\", "\\").replace('\\"', '"')
                values[name] = data
        return values

    def shortcuts(self):
        """The Start-menu shortcuts named for phonebook, all users' and each user's."""
        menus = [os.path.join(self.prefix, "drive_c", "ProgramData", "Microsoft", "Windows",
                              "Start Menu", "Programs")]
        # (The prefix's path as it is, not as a pattern: it may hold [ ].)
        menus += glob.glob(os.path.join(glob.escape(self.prefix), "drive_c", "users", "*", "AppData",
                                        "Roaming", "Microsoft", "Windows", "Start Menu",
                                        "Programs"))
        return [os.path.join(menu, SHORTCUT_NAME) for menu in menus
                if os.path.exists(os.path.join(menu, SHORTCUT_NAME))]


def folder_and_parents(windows_path):
    """The folder, then each one above it, the drive last: "c:"."""
    parts = windows_path.rstrip("\\").split("\\")
    return ["\\".join(parts[:n]) for n in range(len(parts), 0, -1)]


def link_target(path):
    """The local path a shell link (.lnk) leads to, from its LinkInfo."""
    with open(path, "rb") as f:
        data = f.read()
    check(len(data) >= 0x4C and data[:4] == b"\x4c\0\0\0", f"{path} is no shell link")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    offset = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    check(flags & 0x2, f"{path} has no LinkInfo naming its target")  # HasLinkInfo
    info = offset
    header_size, info_flags, _, base_offset = struct.unpack_from("<IIII", data, info + 4)
    check(info_flags & 0x1, f"{path} leads to no local path")  # VolumeIDAndLocalBasePath
    if header_size >= 0x24:  # the Unicode path, where there is one
        unicode_offset = struct.unpack_from("<I", data, info + 0x1C)[0]
        if unicode_offset:
            start = info + unicode_offset
            end = start
            while data[end:end + 2] != b"\0\0":
                end += 2
            return data[start:end].decode("utf-16-le")
    start = info + base_offset
    # In the ANSI code page: that of the Wine prefix's locale (Wine.env).
    return data[start:data.index(b"\0", start)].decode("mbcs" if os.name == "nt" else "gbk")


def link_icon(path):
    """The icon a shell link (.lnk) names (its IconLocation), or None."""
    with open(path, "rb") as f:
        data = f.read()
    flags = struct.unpack_from("<I", data, 0x14)[0]
    if not flags & 0x40:  # HasIconLocation
        return None
    offset = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    if flags & 0x2:  # HasLinkInfo
        offset += struct.unpack_from("<I", data, offset)[0]
    unicode = flags & 0x80
    # The strings before it: the name, the relative path, the working
    # folder, the arguments, each where its flag says it is there.
    for flag in (0x4, 0x8, 0x10, 0x20, 0x40):
        if not flags & flag:
            continue
        count = struct.unpack_from("<H", data, offset)[0]
        size = count * 2 if unicode else count
        text = data[offset + 2:offset + 2 + size]
        offset += 2 + size
        if flag == 0x40:
            # (Wine counts the null at its end too.)
            return (text.decode("utf-16-le") if unicode else text.decode("gbk")).split("\0")[0]
    return None


def file_version(path):
    """The four-number version in a Windows program's fixed version resource
    (VS_FIXEDFILEINFO), as the File table writes it: "1.0.0.0"."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    check(at >= 0, f"{path} has no fixed version resource")
    most, least = struct.unpack_from("<II", data, at + 8)
    return f"{most >> 16}.{most & 0xFFFF}.{least >> 16}.{least & 0xFFFF}"


# What a short (8.3) name may not hold; other characters, those of the
# tables' code page (936) among them, it may.
NOT_IN_SHORT_NAMES = set(' \\/:*?"<>|+,;=[]')


def short_name(name):
    """Whether `name` is an 8.3 name: at most 8 bytes, a dot and 3 more, in
    the tables' code page."""
    base, dot, extension = name.partition(".")
    return (0 < len(base.encode("gbk")) <= 8 and len(extension.encode("gbk")) <= 3
            and "." not in extension and not (dot and not extension)
            and not NOT_IN_SHORT_NAMES & set(name))


def table(msiinfo, msi, name):
    """The rows of one of the MSI's tables, each a dict by column. (Run in a
    folder of its own, where msiinfo writes a table's binary streams.)"""
    with tempfile.TemporaryDirectory() as folder:
        exported = subprocess.run([msiinfo, "export", os.path.abspath(msi), name],
                                  capture_output=True, timeout=BOUND,
                                  cwd=folder).stdout.decode().splitlines()
    columns = exported[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in exported[3:]]


def check_tables(msiinfo, msi):
    """What the standard validation asks of the names (ICE03) and of a
    versioned file (ICE60), and the icon where the entry and the shortcut
    find it."""
    names = [("File", row["File"], row["FileName"]) for row in table(msiinfo, msi, "File")]
    names += [("Shortcut", row["Shortcut"], row["Name"])
              for row in table(msiinfo, msi, "Shortcut")]
    for row in table(msiinfo, msi, "Directory"):
        if row["Directory_Parent"]:  # the root's is a property's name
            names += [("Directory", row["Directory"], part)
                      for part in row["DefaultDir"].split(":")]
    for where, key, name in names:
        if name == ".":
            continue
        short, bar, long = name.partition("|")
        check(short_name(short), f"{where} {key}: {short!r} is no 8.3 name, and has none beside it")
        check(not bar or (long and not short_name(long)) or long == short,
              f"{where} {key}: {name!r} pairs a short name with no long one")
    for row in table(msiinfo, msi, "File"):
        if row["Version"]:
            check(row["Language"], f"File {row['File']} has a version and no language")
    properties = {row["Property"]: row["Value"] for row in table(msiinfo, msi, "Property")}
    icons = [row["Name"] for row in table(msiinfo, msi, "Icon")]
    check(icons == ["phonebook.ico"], f"the Icon table holds {icons}, not phonebook.ico")
    check(properties.get("ARPPRODUCTICON") == "phonebook.ico",
          f"ARPPRODUCTICON is {properties.get('ARPPRODUCTICON')!r}, not phonebook.ico")
    for row in table(msiinfo, msi, "Shortcut"):
        check(row["Icon_"] == "phonebook.ico",
              f"the shortcut {row['Shortcut']} has icon {row['Icon_']!r}, not phonebook.ico")
    icon = subprocess.run([msiinfo, "extract", msi, "Icon.phonebook.ico"], capture_output=True,
                          timeout=BOUND).stdout
    check(icon[:4] == b"\0\0\1\0" and struct.unpack_from("<H", icon, 4)[0] > 0,
          f"the icon phonebook.ico is no icon: {icon[:16]!r}")


def file_languages(path):
    """The languages a Windows program's version resource lists
    (VarFileInfo's Translation), as the File table writes them: "2052,1033"."""
    with open(path, "rb") as f:
        data = f.read()
    key = "Translation\0".encode("utf-16-le")
    at = data.find(key)
    check(at >= 0, f"{path} lists no languages in its version resource")
    # The Var block: its length, its value's length in bytes, its type,
    # then the key, and the value at the next 4-byte boundary.
    length = struct.unpack_from("<H", data, at - 4)[0]
    at += len(key)
    at += -at % 4
    languages = struct.unpack_from(f"<{length // 2}H", data, at)[0::2]
    return ",".join(str(language) for language in languages)


def later(version):
    parts = [int(p) for p in version.split(".")]
    parts[-1] += 1
    return ".".join(str(p) for p in parts)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True,
                        choices=("installs", "upgrades", "chosen-folder", "given-again",
                                 "made-folders", "tables"))
    for option in ("wine", "wineserver", "prefix", "cmake", "make-msi", "msiinfo", "msi", "version", "publisher",
                   "work"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    wine = Wine(args.wine, args.prefix, args.work)
    expected = LISTING.replace("\n", "\r\n").encode("gbk")

    # The installer of this build as `version`; `source_date` stands for the
    # time of other sources (SOURCE_DATE_EPOCH), which the build's codes
    # come from.
    def make_msi(version, name, source_date=None):
        output = os.path.join(args.work, name)
        env = dict(os.environ)
        if source_date is not None:
            env["SOURCE_DATE_EPOCH"] = str(source_date)
        made = subprocess.run([args.cmake, f"-DVERSION={version}", f"-DOUTPUT={output}",
                               "-P", args.make_msi], capture_output=True, env=env,
                              timeout=BOUND)
        check(made.returncode == 0, f"making {name} failed:\n{made.stdout.decode()}"
              f"{made.stderr.decode()}")
        return output

    def one_entry(version):
        entries = wine.entries()
        check(len(entries) == 1, f"{len(entries)} uninstall entries for phonebook, not one: "
              f"{sorted(entries)}")
        (key, values), = entries.items()
        check(values.get("DisplayVersion") == version,
              f"{key} has DisplayVersion {values.get('DisplayVersion')!r}, not {version}")
        check(values.get("Publisher") == args.publisher,
              f"{key} has Publisher {values.get('Publisher')!r}, not {args.publisher!r}")
        return key

    # The files in `chosen` (a C: path) and nowhere else, the shortcut leading
    # there, the folder kept for the next install, and the entry `key` in
    # the list of installed programs telling of it.
    def installed_as_shortcut_says(key, chosen=DEFAULT_FOLDER):
        folder = wine.unix(chosen)
        check(os.path.isdir(folder) and sorted(os.listdir(folder)) == FILES,
              f"{folder} holds {sorted(os.listdir(folder)) if os.path.isdir(folder) else None}, "
              f"not {FILES}")
        if chosen != DEFAULT_FOLDER:
            default = wine.unix(DEFAULT_FOLDER)
            check(not os.path.exists(default), f"{default} made too")
        program = chosen + "\\phonebook.exe"
        shortcuts = wine.shortcuts()
        check(len(shortcuts) == 1, f"{len(shortcuts)} shortcuts named {SHORTCUT_NAME}: {shortcuts}")
        target = link_target(shortcuts[0])
        check(target.lower() == program.lower(), f"the shortcut leads to {target!r}, not {program}")
        ran = wine.run(target)
        check(ran.stdout == expected,
              f"{target} wrote {ran.stdout[:200]!r}, not the listing alone ({len(expected)} bytes)")

        kept = (wine.values(FOLDER_KEY) or {}).get("InstallDir")
        check(kept is not None and kept.rstrip("\\").lower() == chosen.lower(),
              f"{FOLDER_KEY} keeps InstallDir {kept!r}, not {chosen}")
        entry = wine.values(key.replace("HKEY_LOCAL_MACHINE", "HKLM", 1)) or {}
        location = entry.get("InstallLocation", "")
        check(location.rstrip("\\").lower() == chosen.lower(),
              f"{key} has InstallLocation {location!r}, not {chosen}")
        icon = entry.get("DisplayIcon", "")
        check(icon.lower() == program.lower(), f"{key} has DisplayIcon {icon!r}, not {program}")
        size = entry.get("EstimatedSize", "")
        check(size.startswith("dword:") and int(size[6:], 16) > 0,
              f"{key} has EstimatedSize {size!r}, not a size")

    # The folders of the user's own, which an install and a removal leave
    # as they were.
    users_folders = set()

    # No entry, shortcut or kept value, and no folder installed into or made
    # above one: only the system's and the user's are there.
    def nothing_left():
        check(not wine.entries(), f"uninstall entries left: {sorted(wine.entries())}")
        for chosen in FOLDERS:
            for folder in folder_and_parents(chosen):
                unix = wine.unix(folder + "\\")
                if folder.lower() in SYSTEM_FOLDERS | users_folders:
                    check(os.path.isdir(unix), f"{unix}, there before, removed")
                else:
                    check(not os.path.exists(unix), f"{unix} left")
        check(not wine.shortcuts(), f"shortcuts left: {wine.shortcuts()}")
        check(wine.values(FOLDER_KEY) is None, f"{FOLDER_KEY} left: {wine.values(FOLDER_KEY)}")

    # Whatever an earlier run that failed half-way left installed, and the
    # files a broken package may leave behind in a folder of its own, and
    # the folders above it.
    def remove_all():
        for key in wine.entries():
            wine.msiexec("/x", key.rsplit("\\", 1)[-1])
        for chosen in FOLDERS:
            shutil.rmtree(wine.unix(chosen), ignore_errors=True)
            for folder in folder_and_parents(chosen)[1:]:
                if folder.lower() not in SYSTEM_FOLDERS:
                    shutil.rmtree(wine.unix(folder), ignore_errors=True)

    if args.scenario == "tables":
        try:
            check_tables(args.msiinfo, args.msi)
        except (Failure, subprocess.TimeoutExpired) as failure:
            print(f"FAILED: {failure}", file=sys.stderr)
            return 1
        print("each long name has a short one, the program its languages, the entry and the "
              "shortcut the icon")
        return 0

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    try:
        wine.make_prefix(args.wineserver)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAILED: the prefix {args.prefix}: {failure}", file=sys.stderr)
        return 1
    remove_all()
    try:
        check(len(expected) == 155, f"the listing is {len(expected)} bytes")
        nothing_left()

        # Installs `msi` of `version`, which leaves one entry, its own, and
        # the shortcut leading to the program; returns the entry's key.
        def install(msi, version, *properties, chosen=DEFAULT_FOLDER):
            status, account = wine.msiexec("/i", msi, *properties)
            check(status == 0, account)
            entry = one_entry(version)
            installed_as_shortcut_says(entry, chosen)
            return entry

        if args.scenario == "installs":
            first = install(args.msi, args.version)
            print(f"installed {os.path.basename(args.msi)}: {first}, the shortcut runs the program")
            # The shortcut shows the program's icon, as Windows Installer put it
            # down from the Icon table.
            icon = link_icon(wine.shortcuts()[0])
            check(icon is not None, "the shortcut names no icon")
            with open(wine.unix(icon), "rb") as f:
                check(f.read(4) == b"\0\0\1\0", f"the shortcut's icon {icon} is no icon")
            print(f"the shortcut shows the icon {icon}")
            # The program's version in the File table, which Windows Installer
            # compares with the version of a program already there.
            files = subprocess.run([args.msiinfo, "export", args.msi, "File"], capture_output=True,
                                   timeout=BOUND).stdout.decode()
            row = next((line.split("\t") for line in files.splitlines()
                        if line.startswith("phonebook.exe\t")), [])
            program = os.path.join(wine.unix(DEFAULT_FOLDER), "phonebook.exe")
            check(len(row) > 4 and row[4] == file_version(program),
                  f"the File table's phonebook.exe has version {row[4:5]}, not its own "
                  f"{file_version(program)}")
            check(len(row) > 5 and row[5] == file_languages(program),
                  f"the File table's phonebook.exe has languages {row[5:6]}, not its own "
                  f"{file_languages(program)}")

            status, account = wine.msiexec("/x", args.msi)
            check(status == 0, account)
            nothing_left()
            print("msiexec /x removed the files, the folder, the shortcut and the entry")
        elif args.scenario == "upgrades":
            first = install(args.msi, args.version)
            print(f"installed {os.path.basename(args.msi)}: {first}")
            newer_version = later(args.version)
            newer = make_msi(newer_version, f"phonebook-{newer_version}-win64.msi")
            second = install(newer, newer_version)
            check(second != first, "the later version kept the earlier one's product code")
            print(f"{newer_version} replaced {args.version}: {second}")

            again = make_msi(newer_version, f"phonebook-{newer_version}-again-win64.msi")
            check(install(again, newer_version) == second,
                  "the same build, made again, was installed as another product")
            print(f"the same build of {newer_version}, made again and installed, left {second}")

            rebuilt = make_msi(newer_version, f"phonebook-{newer_version}-rebuilt-win64.msi",
                               source_date=946684800)  # 2000-01-01, no commit's time
            third = install(rebuilt, newer_version)
            check(third != second, "the build of other sources was not installed in place of the "
                  "build before it")
            print(f"a build of {newer_version} from other sources replaced the one installed: "
                  f"{third}")

            status, account = wine.msiexec("/i", args.msi)
            check(status != 0, f"{args.version} was installed over {newer_version}:\n{account}")
            # The message that Windows shows for it (Wine's msiexec neither shows
            # nor logs a launch condition's message).
            conditions = subprocess.run([args.msiinfo, "export", args.msi, "LaunchCondition"],
                                        capture_output=True, timeout=BOUND).stdout.decode()
            check("NOT WIX_DOWNGRADE_DETECTED\t已安装了较新版本的 phonebook" in conditions
                  and "A newer version of phonebook is already installed." in conditions,
                  f"no message refuses an older version over a newer:\n{conditions}")
            check(one_entry(newer_version) == third, f"{args.version} changed what was installed")
            installed_as_shortcut_says(third)
            print(f"{args.version} over {newer_version} refused: exit {status}")

            status, account = wine.msiexec("/x", rebuilt)
            check(status == 0, account)
            nothing_left()
            print("msiexec /x removed the files, the folder, the shortcut and the entry")
        elif args.scenario == "given-again":
            first = install(args.msi, args.version)
            print(f"installed {os.path.basename(args.msi)} into {DEFAULT_FOLDER}")
            # The repair puts back the program, taken away first, where it was.
            for what, given in (
                    ("the same MSI again", ["/i", args.msi, f"INSTALLDIR={AGAIN_FOLDER}"]),
                    ("a repair", ["/i", args.msi, "REINSTALL=ALL", "REINSTALLMODE=amus",
                                  f"INSTALLDIR={OTHER_FOLDER}"])):
                if what == "a repair":
                    os.remove(os.path.join(wine.unix(DEFAULT_FOLDER), "phonebook.exe"))
                status, account = wine.msiexec(*given)
                check(status == 0, account)
                check(one_entry(args.version) == first, f"{what} changed the product installed")
                installed_as_shortcut_says(first)
                for folder in (AGAIN_FOLDER, OTHER_FOLDER):
                    check(not os.path.exists(wine.unix(folder)), f"{what}: {wine.unix(folder)} made")
                print(f"{what}, given {given[-1]}, left it in {DEFAULT_FOLDER}")
            status, account = wine.msiexec("/x", args.msi, f"INSTALLDIR={OTHER_FOLDER}")
            check(status == 0, account)
            nothing_left()
            print(f"msiexec /x given INSTALLDIR={OTHER_FOLDER} removed it from {DEFAULT_FOLDER}")

            conditions = subprocess.run([args.msiinfo, "export", args.msi, "LaunchCondition"],
                                        capture_output=True, timeout=BOUND).stdout.decode()
            check("INSTALLDIR 必须是完整路径" in conditions
                  and "INSTALLDIR must be a full path" in conditions,
                  f"no message refuses a relative folder:\n{conditions}")
            for relative in RELATIVE_FOLDERS:
                status, account = wine.msiexec("/i", args.msi, f"INSTALLDIR={relative}",
                                               cwd=args.work)
                check(status != 0, f"INSTALLDIR={relative} was installed:\n{account}")
                for made in (os.path.join(args.work, "relpb"), wine.unix(r"C:\relpb")):
                    check(not os.path.exists(made), f"INSTALLDIR={relative} made {made}")
                nothing_left()
                print(f"INSTALLDIR={relative} refused: exit {status}")
        elif args.scenario == "made-folders":
            install(args.msi, args.version, f"INSTALLDIR={NESTED_FOLDER}", chosen=NESTED_FOLDER)
            print(f"installed {os.path.basename(args.msi)} into {NESTED_FOLDER}")
            status, account = wine.msiexec("/x", args.msi)
            check(status == 0, account)
            nothing_left()
            print(f"msiexec /x removed {NESTED_FOLDER} and the two folders above it")

            os.makedirs(wine.unix(USERS_FOLDER))
            users_folders.add(USERS_FOLDER.lower())
            # Written with forward slashes, the folder is as whole a path.
            # (Wine's msiexec cuts a value at a space before a slash.)
            given = INSIDE_USERS_FOLDER.replace("\\", "/")
            install(args.msi, args.version, f"INSTALLDIR={given}", chosen=INSIDE_USERS_FOLDER)
            print(f"installed {os.path.basename(args.msi)} given {given}: {INSIDE_USERS_FOLDER}")
            status, account = wine.msiexec("/x", args.msi)
            check(status == 0, account)
            nothing_left()
            check(os.listdir(wine.unix(USERS_FOLDER)) == [], f"{USERS_FOLDER} is not as it was")
            print(f"msiexec /x left {USERS_FOLDER}, there before, and removed what was made in it")

            # A folder that the path given only names is no folder the
            # install made, though the user makes it after the install; the
            # folder is kept, and shown, as Windows has it.
            install(args.msi, args.version, f"INSTALLDIR={DOTTED_FOLDER}",
                    chosen=UNDOTTED_FOLDER)
            check(not os.path.exists(wine.unix(PASSED_FOLDER)), f"{PASSED_FOLDER} made")
            os.makedirs(wine.unix(PASSED_FOLDER))
            users_folders.add(PASSED_FOLDER.lower())
            status, account = wine.msiexec("/x", args.msi)
            check(status == 0, account)
            nothing_left()
            print(f"installed given {DOTTED_FOLDER} into {UNDOTTED_FOLDER}; msiexec /x left "
                  f"{PASSED_FOLDER}, made after it")
        else:
            newer_version = later(args.version)
            newer = make_msi(newer_version, f"phonebook-{newer_version}-win64.msi")
            rebuilt = make_msi(newer_version, f"phonebook-{newer_version}-rebuilt-win64.msi",
                               source_date=946684800)  # 2000-01-01, no commit's time
            # A folder of the user's choice, kept from one install to the next.
            install(args.msi, args.version, f"INSTALLDIR={CHOSEN_FOLDER}",
                    chosen=CHOSEN_FOLDER)
            print(f"installed {os.path.basename(args.msi)} into {CHOSEN_FOLDER}")
            install(newer, newer_version, chosen=CHOSEN_FOLDER)
            print(f"{newer_version}, with no properties, replaced it there")
            os.remove(os.path.join(wine.unix(CHOSEN_FOLDER), "phonebook.exe"))
            # A repair as msiexec /fa makes it (which Wine's msiexec fails at).
            status, account = wine.msiexec("/i", newer, "REINSTALL=ALL", "REINSTALLMODE=amus")
            check(status == 0, account)
            installed_as_shortcut_says(one_entry(newer_version), CHOSEN_FOLDER)
            print("a repair put the program back there")
            # The folder given now, not the one kept, and kept in its place.
            install(rebuilt, newer_version, f"INSTALLDIR={MOVED_FOLDER}", chosen=MOVED_FOLDER)
            check(not os.path.exists(wine.unix(CHOSEN_FOLDER)), f"{wine.unix(CHOSEN_FOLDER)} left")
            print(f"an upgrade given INSTALLDIR={MOVED_FOLDER} moved it there")
            status, account = wine.msiexec("/x", rebuilt)
            check(status == 0, account)
            nothing_left()
            print(f"msiexec /x removed {MOVED_FOLDER} and the value that kept it")
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        remove_all()
        return 1
    finally:
        wine.end()
    return 0


if __name__ == "__main__":
    sys.exit(main())
