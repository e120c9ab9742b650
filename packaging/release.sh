#!/bin/bash
# Makes every release artifact that this host can make, with their
# SHA256SUMS, into a directory that is new or empty:
#   packaging/release.sh [DIRECTORY]      (by default build-release/artifacts)
#   packaging/release.sh --help
# - on Linux, the Debian package phonebook_VERSION_ARCH.deb;
# - where MinGW-w64 is installed, the Windows zip phonebook-VERSION-win64.zip,
#   and the Windows installer where msitools are too.
#
# What is released is the commit, not the work tree: in a git checkout,
# whoever owns it, the files of HEAD as git archive exports them from a bare
# repository of the release's own that borrows the checkout's objects, so
# that no attribute or setting of the checkout's own applies (changes not
# committed and untracked files are left out, and it says so); in sources
# that git archive exported, lying in no other repository, those sources.
# (In a checkout, this script, which is what runs, must be the commit's.)
# The builds run in an environment this script sets: of the caller's, only
# SOURCE_DATE_EPOCH reaches them (the packages' time; where it is not set,
# the commit's), so that no CXXFLAGS, CMAKE_*, DPKG_*, MAKEFLAGS, .SHELLFLAGS
# or the like changes a byte. The compilers are the system's g++ and
# MinGW-w64, found in the system's PATH.
#
# Each release builds in trees of its own under build-release/, removed
# after (on SIGINT, SIGTERM or SIGHUP too, once every process of the build
# has ended), so that two at once from one checkout do not meet. The
# artifacts are made in a directory beside DIRECTORY and renamed onto it, as
# one step, once all are made: a DIRECTORY that is not empty by then is left
# as it is, and the release fails. A DIRECTORY that is not new or empty, or
# cannot be read, written or replaced, is refused before any build. The
# default one is the release's own, and is made anew.
set -euo pipefail

# The release's own environment. The script always runs again in this one,
# from env -i: what CMake, the compilers, make, cpack, dpkg-deb, git and wixl
# read from the environment is what is set here, whatever names the caller's
# held (.SHELLFLAGS, which make reads, is no name bash can list; an exported
# function is another). SOURCE_DATE_EPOCH alone passes through. The second
# run knows itself by its first argument.
own_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
again=--in-the-release-s-own-environment
if [[ "${1-}" != "$again" ]]; then
  keep=()
  [[ -z "${SOURCE_DATE_EPOCH+set}" ]] || keep=(SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH")
  # cpack's DEB generator (libarchive) cannot name a file whose path is not
  # text in the locale's character set: the paths are UTF-8, so they are read
  # as UTF-8. A zip holds local times: UTC. No HOME, and no system git
  # configuration: nothing of the user's or the host's settings.
  exec /usr/bin/env -i PATH="$own_path" HOME=/nonexistent LC_ALL=C.UTF-8 TZ=UTC0 \
    GIT_CONFIG_NOSYSTEM=1 "${keep[@]}" /bin/bash -- "$0" "$again" "$@"
fi
shift
# (Given that argument by hand, in an environment that is not the release's,
# it stops.)
while IFS= read -r -d '' variable; do
  case "$variable" in
  PATH="$own_path" | HOME=/nonexistent | LC_ALL=C.UTF-8 | TZ=UTC0 | GIT_CONFIG_NOSYSTEM=1) ;;
  SOURCE_DATE_EPOCH=* | PWD=* | OLDPWD=* | SHLVL=* | _=*) ;;
  *)
    echo "release.sh: $again is the release's own argument: run it without" >&2
    exit 1
    ;;
  esac
done < <(/usr/bin/env -0)
# cpack gives the members of a .deb the modes of the files it writes, and the
# artifacts are written so: rw-r--r--, whatever the caller's umask.
umask 022

refuse() {
  printf 'release.sh: %s\n' "$*" >&2
  exit 1
}
# reason COMMAND...: the command's own reason, where it fails (its last
# words, "Permission denied", "Read-only file system"), on standard output.
reason() {
  local said
  said=$("$@" 2>&1 >/dev/null) && return 0
  said=${said%%$'\n'*}
  printf '%s\n' "${said##*: }"
  return 1
}
# Makes the trees the release builds in, where they are not yet; another
# release from these sources may make them at the same moment.
make_trees() {
  [[ ! -d "$trees" ]] || return 0
  if why=$(reason mkdir -- "$trees"); then
    made_trees=1
  elif [[ ! -d "$trees" ]]; then
    refuse "cannot make $trees, where the release builds: $why"
  fi
}
usage() {
  cat <<'USAGE'
usage: packaging/release.sh [DIRECTORY]
       packaging/release.sh --help
Makes the release of the commit checked out (or of the sources git archive
exported): the Debian package, and where MinGW-w64 is installed the Windows
zip and installer, with their SHA256SUMS, into DIRECTORY, which must be new
or empty (by default build-release/artifacts, made anew). Of the
environment, only SOURCE_DATE_EPOCH is read: the packages' time, by default
the commit's. doc/maintaining.md says more.
USAGE
}
if (($# > 1)); then
  refuse "one DIRECTORY at most, and $# arguments given (see --help)"
elif [[ "${1-}" == --help ]]; then
  usage
  exit 0
fi
if [[ -n "${SOURCE_DATE_EPOCH+set}" ]]; then
  [[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]] ||
    refuse "SOURCE_DATE_EPOCH is not a number of seconds: '$SOURCE_DATE_EPOCH'"
  # The number, however it is written: 0123 is 123 to every tool.
  while [[ "$SOURCE_DATE_EPOCH" == 0?* ]]; do SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH#0}; done
  # A zip holds a member's time in 32 bits, the fewest of the artifacts'
  # formats: no later time. (Its digits counted first: a shell number holds
  # no more than 19.)
  if ((${#SOURCE_DATE_EPOCH} > 10 || 10#$SOURCE_DATE_EPOCH > 4294967295)); then
    refuse "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH is past 4294967295 (2106-02-07 06:28:15 UTC)," \
      "the latest a zip's 32-bit times hold"
  fi
fi

# A path that is not UTF-8 cannot be written into the installer (nor read
# as text by cpack's archives): refused before anything is made.
utf8() {
  iconv -f UTF-8 -t UTF-8 <<<"$2" >/dev/null 2>&1 ||
    refuse "$1 is not UTF-8 text, which the packages' tools need: $(printf '%q' "$2")"
}

# The sources this script lies in, by their path without links. (A path
# that ends in a newline keeps it: $(...) would drop it.)
sources=$(cd -P -- "$(dirname -- "$0")/.." && pwd -P && echo .)
sources=${sources%$'\n.'}
utf8 "the path of the sources" "$sources"
# git's list of alternates, through which the release exports, holds a path
# a line.
[[ "$sources" != *$'\n'* ]] ||
  refuse "the path of the sources holds a newline, which git cannot borrow objects from:" \
    "$(printf '%q' "$sources")"
trees="$sources/build-release"

# What is built: the commit, exported (below); else the exported sources as
# they are.
if [[ -e "$sources/.git" || -L "$sources/.git" ]]; then
  # git refuses a repository that another user owns, for fear of its
  # settings: the release trusts this one path alone, exports through a
  # repository of its own, and, where it counts what the checkout holds,
  # lets no setting of the checkout's run a command: no fsmonitor, no hooks,
  # no submodule's git, and every filter driver (below) without one.
  git=(git -c safe.directory="$sources" -C "$sources" -c core.autocrlf=false -c core.eol=lf
    -c core.fsmonitor=false -c core.hooksPath=/dev/null)
  top=$("${git[@]}" rev-parse --show-toplevel 2>&1 && echo .) ||
    refuse "git cannot read $sources/.git: ${top%%$'\n'*}"
  top=${top%$'\n.'}
  [[ "$(realpath -- "$top")" == "$sources" ]] ||
    refuse "$sources/.git is the repository of $top, not of these sources"
  commit=$("${git[@]}" rev-parse --verify --quiet 'HEAD^{commit}') ||
    refuse "$sources has no commit checked out"
  # The filter drivers that the checkout's settings define, each given no
  # command (a driver without one leaves the file as it is), and not
  # required; through git's environment, which holds any name.
  settings=()
  while IFS= read -r -d '' key; do
    key=${key%%$'\n'*}
    [[ "$key" == filter.?*.@(clean|smudge|process|required) ]] || continue
    value=''
    [[ "$key" != *.required ]] || value=false
    settings+=("GIT_CONFIG_KEY_$((${#settings[@]} / 2))=$key"
      "GIT_CONFIG_VALUE_$((${#settings[@]} / 2))=$value")
  done < <("${git[@]}" config -z --get-regexp '^filter\.')
  git=(env GIT_CONFIG_COUNT=$((${#settings[@]} / 2)) "${settings[@]}" "${git[@]}")
  # What runs is this file, and what is built is the commit: the two agree,
  # or nothing runs further.
  if ! cmp -s -- "$0" <("${git[@]}" cat-file blob "$commit:packaging/release.sh" 2>/dev/null); then
    refuse "this packaging/release.sh is not the one of the commit ${commit:0:7}, which is" \
      "released: commit it, or restore it (git checkout packaging/release.sh)"
  fi
  # What the work tree holds that the commit does not, as git status counts
  # it, with the changes that git was told not to look at (skip-worktree,
  # assume-unchanged) and the untracked files that only the checkout's own
  # .git/info/exclude hides. A file skip-worktree that is not there, as a
  # sparse checkout leaves out, is no change: one assume-unchanged that is
  # not there, removed, is. (Read without taking the index's lock.)
  declare -A changed=()
  renamed=''
  while IFS= read -r -d '' entry; do
    if [[ -n "$renamed" ]]; then
      renamed=''
      continue
    fi
    changed[${entry:3}]=1
    [[ "${entry:0:1}" != [RC] ]] || renamed=1
  done < <(GIT_OPTIONAL_LOCKS=0 "${git[@]}" status --porcelain -z --untracked-files=no \
    --ignore-submodules=all)
  hidden=()
  while IFS= read -r -d '' entry; do
    [[ "${entry:0:1}" != [Sa-z] ]] || hidden+=("${entry:0:1}${entry:2}")
  done < <("${git[@]}" ls-files -v -z)
  for file in "${hidden[@]}"; do
    flag=${file:0:1} file=${file:1}
    if [[ ! -e "$sources/$file" && ! -L "$sources/$file" ]]; then
      [[ "$flag" == [Ss] ]] || changed[$file]=1
    elif [[ ! -f "$sources/$file" ]] ||
      [[ "$("${git[@]}" hash-object -- "$file")" != "$("${git[@]}" rev-parse ":$file")" ]]; then
      changed[$file]=1
    fi
  done
  untracked=$("${git[@]}" ls-files -z --others --exclude-per-directory=.gitignore | tr -cd '\0' | wc -c)
  if ((${#changed[@]} + untracked)); then
    echo "release.sh: the release of the commit ${commit:0:7} alone:" \
      "${#changed[@]} changes not committed and $untracked untracked files are left out"
  fi
  source=''
else
  # Sources without a .git of their own are built as they are only where no
  # repository holds them: a copy inside another one's work tree has changes
  # of its own that no commit of this project names.
  directory=$sources
  while [[ "$directory" != / ]]; do
    directory=${directory%/*}
    directory=${directory:-/}
    if [[ -e "${directory%/}/.git" || -L "${directory%/}/.git" ]]; then
      refuse "$sources is no git checkout's top level, and lies in the work tree of" \
        "$directory: release from a checkout of its own (or from sources git archive exported)"
    fi
  done
  source=$sources
fi

# What the release made, removed when it ends, whichever way; and where it
# was stopped by a signal, every process of the step it was in, first.
run='' stage='' packing='' published=0 probe='' made_trees=0
made_parents=()
step_group=''
cleanup() {
  local made
  if [[ -n "$step_group" ]]; then
    kill -s TERM -- "-$step_group" 2>/dev/null || true
    wait "$step_group" 2>/dev/null || true
    # (The processes of its group that outlive it: make's compilers.)
    for ((waited = 0; waited < 300; waited++)); do
      kill -0 -- "-$step_group" 2>/dev/null || break
      sleep 0.1
    done
    kill -s KILL -- "-$step_group" 2>/dev/null || true
    step_group=''
  fi
  # (Where it was stopped while it tried the rename, that rename undone.)
  case "$probe" in
  new) [[ -e "$stage" ]] || mv -T -- "$out" "$stage" 2>/dev/null || true ;;
  moved) [[ ! -e "$stage.probe" ]] || mv -T -- "$stage.probe" "$out" 2>/dev/null || true ;;
  esac
  rm -rf -- "${run:-/nonexistent/}" "${stage:-/nonexistent/}" "${packing:-/nonexistent/}"
  ((!made_trees)) || rmdir -- "$trees" 2>/dev/null || true
  if ((!published)); then
    for ((made = ${#made_parents[@]} - 1; made >= 0; made--)); do
      rmdir -- "${made_parents[made]}" 2>/dev/null || break
    done
  fi
}
trap cleanup EXIT
stopped() {
  trap '' INT TERM HUP
  echo "release.sh: stopped by SIG$1: nothing is published" >&2
  cleanup
  trap - EXIT
  exit $((128 + $2))
}
trap 'stopped INT 2' INT
trap 'stopped TERM 15' TERM
trap 'stopped HUP 1' HUP

# DIRECTORY: the name given, exactly (a name such as "-" too), resolved: the
# directory it is named in without links, and its own name (where it is "."
# or "..", the directory's own).
if (($# == 1)); then
  [[ -n "$1" ]] || refuse "an empty DIRECTORY"
  given=$1
  where=$given
  [[ "$where" == /* ]] || where="$PWD/$where"
  while [[ "$where" == */ && "$where" != / ]]; do where=${where%/}; done
  name=${where##*/}
  where=${where%/*}
  where=${where:-/}
  if [[ -z "$name" || "$name" == . || "$name" == .. ]]; then
    out=$(cd -P -- "$where/${name:-.}" 2>/dev/null && pwd -P && echo .) ||
      refuse "$given cannot be entered"
    out=${out%$'\n.'}
    [[ "$out" != / ]] || refuse "$given is the root directory, which is not empty"
    name=${out##*/}
    where=${out%/*}
    where=${where:-/}
  fi
  # The directories that are not there yet, made here, and removed again
  # where the release publishes nothing.
  missing=()
  ancestor=$where
  while [[ ! -e "$ancestor" && ! -L "$ancestor" ]]; do
    missing=("$ancestor" "${missing[@]}")
    ancestor=${ancestor%/*}
    ancestor=${ancestor:-/}
  done
  [[ -d "$ancestor" ]] || refuse "$given: $ancestor is not a directory"
  for directory in "${missing[@]}"; do
    why=$(reason mkdir -- "$directory") || refuse "cannot make $directory: $why"
    made_parents+=("$directory")
  done
  parent=$(cd -P -- "$where" 2>/dev/null && pwd -P && echo .) || refuse "$where cannot be entered"
  parent=${parent%$'\n.'}
  out="${parent%/}/$name"
  utf8 "$given" "$out"
  # Not where the releases build, which they remove.
  case "$out/" in
  "$trees/artifacts/") ;;
  "$trees"/*) refuse "$given lies in $trees, where the releases build and remove their trees" ;;
  esac
  if [[ -L "$out" ]]; then
    refuse "$given is a link: name the directory itself"
  elif [[ -e "$out" && ! -d "$out" ]]; then
    refuse "$given is there, and not a directory"
  elif [[ -d "$out" ]]; then
    [[ -r "$out" && -x "$out" ]] ||
      refuse "$given cannot be read ($(stat -c %A -- "$out")): whether it is empty is not known"
    # (Every name in it, those that begin with a dot too; counted apart, as
    # head would end sort's pipe before it had written all.)
    count=$(find "$out/" -mindepth 1 -maxdepth 1 -printf . | wc -c)
    if ((count)); then
      there=$(cd -- "$out" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | LC_ALL=C sort |
        sed -n '1,5p')
      ((count <= 5)) || there+=$'\n'"and $((count - 5)) more"
      refuse "$given is not empty: it holds ${there//$'\n'/, }" \
        "(move them, or name a directory that is new or empty)"
    fi
    [[ -w "$out" ]] || refuse "$given cannot be written"
    # The artifacts are made beside it and renamed onto it, which no mount
    # point can be.
    if mountpoint -q -- "$out"; then
      refuse "$given is a mount point: name a new or empty directory in it"
    fi
  fi
else
  given="$trees/artifacts"
  out=$given
  parent=$trees
  make_trees
  rm -rf -- "$out"
fi
[[ -w "$parent" && -x "$parent" ]] ||
  refuse "$parent, where ${out##*/} is made, cannot be written"

# The artifacts are made beside DIRECTORY, on its file system, and renamed
# onto it at the end: that rename is tried now, with the staging directory
# still empty (DIRECTORY itself renamed and back, where it is there), so
# that what forbids it (a sticky directory, another user's DIRECTORY, a
# read-only file system) refuses it before any build. Its name is short,
# whatever DIRECTORY's.
stage=$(mktemp -d -- "$parent/.phonebook-release.XXXXXX" 2>&1) || {
  why=${stage%%$'\n'*}
  stage=''
  refuse "cannot write into $parent: ${why##*: }"
}
if [[ -d "$out" ]]; then
  probe=moved
  why=$(reason mv -T -- "$out" "$stage.probe") ||
    refuse "$given cannot be replaced in $parent ($(stat -c '%A, owned by %U' -- "$parent")," \
      "as the artifacts are renamed onto it): $why"
  mv -T -- "$stage.probe" "$out"
else
  probe=new
  why=$(reason mv -T -- "$stage" "$out") ||
    refuse "cannot make $given in $parent, as the artifacts are renamed onto it: $why"
  mv -T -- "$out" "$stage"
fi
probe=''

# The trees the release builds in, in the sources.
make_trees
[[ -w "$trees" ]] || refuse "$trees, where the release builds, cannot be written"
run=$(mktemp -d -- "$trees/run.XXXXXX")
# cpack finds the files it packs by a pattern made of its staging
# directory's path, and packs none where that path holds [ ] * or ?: it
# stages them where the path holds none of these.
packing=$(mktemp -d)

# step WHAT COMMAND...: the command, in a process group of its own that a
# signal to the release ends whole, its output shown and kept. Where it
# fails, the end of each log its output names (the run's trees, where they
# lie, are removed), and the release fails.
step() {
  local what=$1 status=0 line rest log
  shift
  set -m
  ("$@" 2>&1 | tee -- "$run/step.log") </dev/null &
  step_group=$!
  set +m
  wait "$step_group" || status=$?
  step_group=''
  ((status)) || return 0
  while IFS= read -r line; do
    for tree in "$run" "$packing"; do
      [[ "$line" == *"$tree/"*.log* ]] || continue
      rest=${line#*"$tree/"}
      log="$tree/${rest%%.log*}.log"
      [[ -f "$log" ]] || continue
      printf 'release.sh: the end of %s (removed with the run):\n' "$log" >&2
      tail -n 30 -- "$log" | sed 's/^/  | /' >&2
    done
  done <"$run/step.log"
  refuse "$what failed (exit $status)"
}

if [[ -z "$source" ]]; then
  # Exported from a bare repository of the release's own, which borrows the
  # checkout's objects and has nothing else of it: the checkout's own
  # attributes (.git/info/attributes) and settings (tar.umask, filters) are
  # not the commit's, and git archive in the checkout would read them.
  objects=$("${git[@]}" rev-parse --path-format=absolute --git-path objects)
  git init --quiet --bare -- "$run/repo"
  printf '%s\n' "$objects" >"$run/repo/objects/info/alternates"
  mkdir -- "$run/src"
  # shellcheck disable=SC2016 # the command's own arguments
  step "exporting the commit" bash -c \
    'git -C "$1" -c core.autocrlf=false -c core.eol=lf archive --format=tar "$2" | tar -x -C "$3"' \
    - "$run/repo" "$commit" "$run/src"
  source="$run/src"
fi

export CMAKE_BUILD_PARALLEL_LEVEL
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc 2>/dev/null || echo 2)
# cpack writes a zip's members as owned by the files' owner: root, under
# fakeroot for another user.
as_root=()
if ((EUID != 0)); then
  command -v fakeroot >/dev/null ||
    refuse "no fakeroot (Debian: fakeroot): the zip would record your user and group ids"
  as_root=(fakeroot)
fi

# A build tree: NAME, then cmake's options. Release, without the tests.
configure() {
  step "configuring $1" cmake -S "$source" -B "$run/$1" -G "Unix Makefiles" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${@:2}"
}
build() {
  step "building $1${2:+ $2}" cmake --build "$run/$1" ${2:+--target "$2"}
}
pack() {
  step "packing $1" env -C "$run/$1" "${as_root[@]}" cpack -G "$2" -B "$packing/$1"
}
made=0

if [[ "$(uname -s)" == Linux ]] && command -v dpkg-deb >/dev/null; then
  echo "== the Debian package"
  # Installed under /usr, where the program also looks for its catalogs last.
  configure deb -DCMAKE_CXX_COMPILER=g++ -DCMAKE_INSTALL_PREFIX=/usr
  build deb
  pack deb DEB
  cp -- "$packing"/deb/*.deb "$stage/"
  made=1
else
  echo "SKIPPED: the Debian package (Linux with dpkg-deb only)"
fi

if command -v x86_64-w64-mingw32-g++-posix >/dev/null || command -v x86_64-w64-mingw32-g++ >/dev/null
then
  echo "== the Windows zip, cross-built with MinGW-w64"
  configure win64 -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64.cmake"
  build win64
  pack win64 ZIP
  cp -- "$packing"/win64/*.zip "$stage/"
  made=1
  # The installer, where this build defines it (msitools and libmsi found).
  if grep -q '/msi\.dir$' "$run/win64/CMakeFiles/TargetDirectories.txt"; then
    echo "== the Windows installer"
    build win64 msi
    cp -- "$run"/win64/*.msi "$stage/"
  else
    echo "SKIPPED: the Windows installer (Debian: msitools wixl gir1.2-libmsi-1.0 python3-gi)"
  fi
else
  echo "SKIPPED: the Windows zip (no MinGW-w64 here; Debian: g++-mingw-w64-x86-64-posix)"
fi
((made)) || refuse "nothing to make on this host"

(cd "$stage" && find . -maxdepth 1 -type f -printf '%P\n' | LC_ALL=C sort |
  xargs -d '\n' sha256sum --) >"$run/SHA256SUMS"
cp -- "$run/SHA256SUMS" "$stage/"
chmod 644 -- "$stage"/*
chmod 755 -- "$stage"
# Published as one step: the rename fails where DIRECTORY is not empty (or
# not a directory) by now, and leaves what stands there.
if ! mv -T -- "$stage" "$out"; then
  refuse "$given is no longer new or empty: the release is not published there"
fi
published=1 stage=''
echo "== in $out"
cat -- "$out/SHA256SUMS"
