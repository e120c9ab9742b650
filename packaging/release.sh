#!/usr/bin/env bash
# Makes every release artifact that this host can make, with their
# SHA256SUMS, into a directory that is new or empty:
#   packaging/release.sh [DIRECTORY]      (by default build-release/artifacts)
#   packaging/release.sh --help
# - on Linux, the Debian package phonebook_VERSION_ARCH.deb;
# - where MinGW-w64 is installed, the Windows zip phonebook-VERSION-win64.zip,
#   and the Windows installer where msitools are too.
#
# What is released is the commit, not the work tree: in a git checkout, the
# files of HEAD as git archive exports them from a bare clone, so that no
# attribute or setting of the checkout's own applies (changes not committed
# and untracked files are left out, and it says so); in sources that git
# archive exported, those sources. The builds run in an environment this script
# sets: of the caller's, only SOURCE_DATE_EPOCH reaches them (the packages'
# time; where it is not set, the commit's), so that no CXXFLAGS, CMAKE_*,
# DPKG_*, MAKEFLAGS or the like changes a byte. The compilers are the
# system's g++ and MinGW-w64, found in the system's PATH.
#
# Each release builds in trees of its own under build-release/, removed
# after, so that two at once from one checkout do not meet. The artifacts are
# made in a directory beside DIRECTORY and renamed onto it, as one step, once
# all are made: a DIRECTORY that is not empty by then is left as it is, and
# the release fails. A DIRECTORY that is not new or empty, or cannot be
# written, is refused before any build. The default one is the release's
# own, and is made anew.
set -euo pipefail

# The release's own environment. Where the caller's holds anything else, the
# script runs again in this one (env -i), and the caller's is gone: what
# CMake, the compilers, make, cpack, dpkg-deb, git and wixl read from the
# environment is what is set here. SOURCE_DATE_EPOCH alone passes through.
own_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
own_environment() {
  local name
  for name in $(compgen -e); do
    case "$name" in
    PWD | OLDPWD | SHLVL | _ | SOURCE_DATE_EPOCH) ;;
    PATH) [[ "$PATH" == "$own_path" ]] || return 1 ;;
    HOME) [[ "$HOME" == /nonexistent ]] || return 1 ;;
    LC_ALL) [[ "$LC_ALL" == C.UTF-8 ]] || return 1 ;;
    TZ) [[ "$TZ" == UTC0 ]] || return 1 ;;
    GIT_CONFIG_NOSYSTEM) [[ "$GIT_CONFIG_NOSYSTEM" == 1 ]] || return 1 ;;
    PHONEBOOK_RELEASE_AGAIN) [[ "$PHONEBOOK_RELEASE_AGAIN" == 1 ]] || return 1 ;;
    *) return 1 ;;
    esac
  done
  # Nor a function the caller exported, which bash would run for a command.
  [[ "$(compgen -A function)" == own_environment ]]
}
if ! own_environment; then
  # (Once: run again, and still not in it, it stops rather than loop.)
  if [[ "${PHONEBOOK_RELEASE_AGAIN-}" == 1 ]]; then
    echo "release.sh: cannot run in an environment of its own" >&2
    exit 1
  fi
  # cpack's DEB generator (libarchive) cannot name a file whose path is not
  # text in the locale's character set: the paths are UTF-8, so they are read
  # as UTF-8. A zip holds local times: UTC. No HOME, and no system git
  # configuration: nothing of the user's or the host's settings.
  exec /usr/bin/env -i PATH="$own_path" HOME=/nonexistent LC_ALL=C.UTF-8 TZ=UTC0 \
    GIT_CONFIG_NOSYSTEM=1 PHONEBOOK_RELEASE_AGAIN=1 \
    ${SOURCE_DATE_EPOCH+SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH"} \
    "$BASH" -- "$0" "$@"
fi
# cpack gives the members of a .deb the modes of the files it writes, and the
# artifacts are written so: rw-r--r--, whatever the caller's umask.
umask 022

refuse() {
  printf 'release.sh: %s\n' "$*" >&2
  exit 1
}
usage() {
  cat <<'EOF'
usage: packaging/release.sh [DIRECTORY]
       packaging/release.sh --help
Makes the release of the commit checked out (or of the sources git archive
exported): the Debian package, and where MinGW-w64 is installed the Windows
zip and installer, with their SHA256SUMS, into DIRECTORY, which must be new
or empty (by default build-release/artifacts, made anew). Of the
environment, only SOURCE_DATE_EPOCH is read: the packages' time, by default
the commit's. doc/maintaining.md says more.
EOF
}
if (($# > 1)); then
  refuse "one DIRECTORY at most, and $# arguments given (see --help)"
elif [[ "${1-}" == --help ]]; then
  usage
  exit 0
fi
if [[ -n "${SOURCE_DATE_EPOCH+set}" && ! "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]]; then
  refuse "SOURCE_DATE_EPOCH is not a number of seconds: '$SOURCE_DATE_EPOCH'"
fi

# The sources this script lies in, by their path without links. (A path
# that ends in a newline keeps it: $(...) would drop it.)
sources=$(cd -P -- "$(dirname -- "$0")/.." && pwd -P && echo .)
sources=${sources%$'\n.'}
trees="$sources/build-release"

# DIRECTORY, exactly as named (a name such as "-" too), absolute.
if (($# == 1)); then
  [[ -n "$1" ]] || refuse "an empty DIRECTORY"
  out=$1
  [[ "$out" == /* ]] || out="$PWD/$out"
  while [[ "$out" == */ && "$out" != / ]]; do out=${out%/}; done
  # Not where the releases build, which they remove.
  case "$(realpath -m -- "$out")/" in
  "$trees/artifacts/") ;;
  "$trees"/*) refuse "$1 lies in $trees, where the releases build and remove their trees" ;;
  esac
  if [[ -L "$out" ]]; then
    refuse "$1 is a link: name the directory itself"
  elif [[ -e "$out" && ! -d "$out" ]]; then
    refuse "$1 is there, and not a directory"
  elif [[ -d "$out" ]]; then
    there=$(cd -- "$out" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | LC_ALL=C sort | head -5)
    if [[ -n "$there" ]]; then
      refuse "$1 is not empty: it holds ${there//$'\n'/, }" \
        "(move them, or name a directory that is new or empty)"
    fi
    [[ -w "$out" ]] || refuse "$1 cannot be written"
    # The artifacts are made beside it and renamed onto it, which no mount
    # point can be.
    if mountpoint -q -- "$out"; then
      refuse "$1 is a mount point: name a new or empty directory in it"
    fi
  fi
else
  out="$trees/artifacts"
  rm -rf -- "$out"
fi
parent=${out%/*}
parent=${parent:-/}
mkdir -p -- "$parent" || refuse "cannot make $parent"
[[ -w "$parent" ]] || refuse "$parent, where $(basename -- "$out") is made, cannot be written"
# The artifacts are made beside DIRECTORY, on its file system, and renamed
# onto it at the end. (This is the first thing written where it is made.)
stage="$parent/.$(basename -- "$out").release-$$"
mkdir -m 700 -- "$stage" || refuse "cannot write into $parent"
mkdir -p -- "$trees"
run=$(mktemp -d "$trees/run.XXXXXX")
# cpack finds the files it packs by a pattern made of its staging
# directory's path, and packs none where that path holds [ ] * or ?: it
# stages them where the path holds none of these.
packing=$(mktemp -d)
trap 'rm -rf -- "$run" "$stage" "$packing"' EXIT

# What is built: the commit, exported; else the exported sources as they are.
top=$(git -C "$sources" rev-parse --show-toplevel 2>/dev/null && echo .) || top=
top=${top%$'\n.'}
if [[ -n "$top" && "$(realpath -- "$top")" == "$sources" ]]; then
  git=(git -C "$sources" -c core.autocrlf=false -c core.eol=lf)
  # (Read without taking the index's lock or refreshing it.)
  changes=$(GIT_OPTIONAL_LOCKS=0 "${git[@]}" status --porcelain --untracked-files=all | cut -c1-2)
  if [[ -n "$changes" ]]; then
    untracked=$(grep -c '^??' <<<"$changes" || true)
    changed=$(grep -c -v '^??' <<<"$changes" || true)
    echo "release.sh: the release of the commit $("${git[@]}" rev-parse --short HEAD) alone:" \
      "$changed changes not committed and $untracked untracked files are left out"
  fi
  # Exported from a bare clone that shares the checkout's objects and has
  # nothing else of it: the checkout's own attributes (.git/info/attributes)
  # and settings (tar.umask, filters) are not the commit's, and git archive
  # in the checkout would read them.
  commit=$("${git[@]}" rev-parse --verify 'HEAD^{commit}')
  git clone --quiet --bare --shared --no-tags -- "$sources" "$run/repo"
  mkdir "$run/src"
  git -C "$run/repo" -c core.autocrlf=false -c core.eol=lf archive --format=tar "$commit" |
    tar -x -C "$run/src"
  source="$run/src"
else
  source=$sources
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
  cmake -S "$source" -B "$run/$1" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF "${@:2}"
}
pack() {
  (cd "$run/$1" && "${as_root[@]}" cpack -G "$2" -B "$packing/$1")
}
made=0

if [[ "$(uname -s)" == Linux ]] && command -v dpkg-deb >/dev/null; then
  echo "== the Debian package"
  # Installed under /usr, where the program also looks for its catalogs last.
  configure deb -DCMAKE_CXX_COMPILER=g++ -DCMAKE_INSTALL_PREFIX=/usr
  cmake --build "$run/deb"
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
  cmake --build "$run/win64"
  pack win64 ZIP
  cp -- "$packing"/win64/*.zip "$stage/"
  made=1
  # The installer, where this build defines it (msitools and libmsi found).
  if grep -q '/msi\.dir$' "$run/win64/CMakeFiles/TargetDirectories.txt"; then
    echo "== the Windows installer"
    cmake --build "$run/win64" --target msi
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
  refuse "$out is no longer new or empty: the release is not published there"
fi
echo "== in $out"
cat -- "$out/SHA256SUMS"
