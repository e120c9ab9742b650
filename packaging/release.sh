#!/usr/bin/env bash
# Makes every release artifact that this host can make from the sources this
# script lies in, into one directory, with their SHA256SUMS:
#   packaging/release.sh [DIRECTORY]      (by default build-release/artifacts)
# - on Linux, the Debian package phonebook_VERSION_ARCH.deb;
# - where MinGW-w64 is installed, the Windows zip phonebook-VERSION-win64.zip,
#   and the Windows installer where the build has a target "msi".
# Each from a build tree of its own made anew in build-release/, Release
# (under a multi-config generator too, whichever CMAKE_GENERATOR names),
# without the tests. The same commit makes the same bytes wherever and
# whenever it is built: the packages' times are SOURCE_DATE_EPOCH where it is
# set, else the last commit's (packaging/source-date.cmake). cpack gives the
# members of a .deb the modes of the files it writes, so this runs under
# umask 022, whatever the caller's; and a zip the owner of each file, so
# cpack runs under fakeroot (where installed) for one who is not root.
#
# The directory may hold other files: they are left as they are. This writes
# there the artifacts it made and SHA256SUMS, which names them and nothing
# else, and removes only what an earlier release listed in its SHA256SUMS,
# where it is still what that release made. It refuses, before it writes
# anything there, a directory whose SHA256SUMS another hand wrote or whose
# listed files have changed since, and one that holds a file of an
# artifact's name that no earlier release listed.
set -euo pipefail
umask 022
# A relative directory is the caller's, not one that a CDPATH of the
# environment would find elsewhere.
unset CDPATH
as_root=()
if ((EUID != 0)); then
  if command -v fakeroot >/dev/null; then
    as_root=(fakeroot)
  else
    echo "no fakeroot (Debian: fakeroot): the zip records your user and group ids" >&2
  fi
fi
sources=$(cd "$(dirname "$0")/.." && pwd)
trees="$sources/build-release"
out=${1:-"$trees/artifacts"}
# And a name such as "-" or "-d" a directory, not an option.
[[ "$out" == /* ]] || out="./$out"
refuse() {
  echo "release.sh: $*" >&2
  exit 1
}
if [[ -e "$out" && ! -d "$out" ]]; then
  refuse "$out is not a directory"
fi
# Not in a build tree that is made anew below, which would take it along.
for tree in deb win64; do
  case "$(realpath -m -- "$out")/" in
  "$(realpath -m -- "$trees/$tree")/"*)
    refuse "$out lies in $trees/$tree, which each release removes and makes anew" ;;
  esac
done
mkdir -p -- "$out"
out=$(cd -- "$out" && pwd)

# What an earlier release made here: the files its SHA256SUMS names, each
# with the hash it has there (or one of two, where a release was interrupted
# as it replaced them, below). A SHA256SUMS that names anything else is not
# one this script wrote.
artifact_name='^(phonebook_[^/ ]+\.deb|phonebook-[^/ ]+-win64\.(zip|msi))$'
declare -A listed=() earlier=()
if [[ -e "$out/SHA256SUMS" || -L "$out/SHA256SUMS" ]]; then
  if [[ ! -f "$out/SHA256SUMS" || -L "$out/SHA256SUMS" || ! -s "$out/SHA256SUMS" ]]; then
    refuse "$out/SHA256SUMS was not written by a release (not a file, or empty);" \
      "move it, or release into another directory"
  fi
  # (Its last line too where no newline ends it.)
  while IFS= read -r line || [[ -n "$line" ]]; do
    hash=${line%%  *} name=${line#*  }
    if [[ ! "$hash" =~ ^[0-9a-f]{64}$ || ! "$name" =~ $artifact_name ]]; then
      refuse "$out/SHA256SUMS was not written by a release (it lists: $line);" \
        "move it, or release into another directory"
    fi
    listed[$name]+=" $hash "
  done <"$out/SHA256SUMS"
  for name in "${!listed[@]}"; do
    if [[ -e "$out/$name" || -L "$out/$name" ]]; then
      # A release made a file there, which a hash is read from: not a link,
      # a directory, or a pipe that would keep this waiting.
      if [[ ! -f "$out/$name" || -L "$out/$name" ]]; then
        refuse "$out/$name is not the file that the release that listed it in SHA256SUMS made;" \
          "move it, or release into another directory"
      fi
      hash=$(sha256sum <"$out/$name")
      if [[ "${listed[$name]}" != *" ${hash%  -} "* ]]; then
        refuse "$out/$name is not what the release that listed it in SHA256SUMS made;" \
          "move it, or release into another directory"
      fi
      earlier[$name]=1
    fi
  done
fi
# cpack's DEB generator (libarchive) cannot name a file whose path is not
# text in the locale's character set: in the C locale, or a GBK one, a path
# with Chinese characters in UTF-8 fails with "Can't lstat". The paths are
# UTF-8, so their characters are read as UTF-8, whatever the caller's locale.
export LC_ALL=C.UTF-8
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
# Release, whether the generator makes one configuration (CMAKE_BUILD_TYPE)
# or several (--config, cpack -C); and the configurations that CMake would
# otherwise take from the environment, where a multi-config generator may
# have no Release.
unset CMAKE_CONFIGURATION_TYPES
made=()     # the kinds of artifact made
files=()    # and their files, in the build trees

# A build tree made anew: SOURCE_DIR, BUILD_DIR, then cmake's options.
configure() {
  local tree=$2
  rm -rf "$tree"
  cmake -S "$1" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${@:3}"
}
build() {
  cmake --build "$1" --config Release "${@:2}"
}
pack() {
  (cd "$1" && "${as_root[@]}" cpack -C Release -G "$2" -B "$1/packages")
}

if [[ "$(uname -s)" == Linux ]] && command -v dpkg-deb >/dev/null; then
  echo "== the Debian package"
  tree="$trees/deb"
  # Installed under /usr, where the program also looks for its catalogs last.
  configure "$sources" "$tree" -DCMAKE_INSTALL_PREFIX=/usr
  build "$tree"
  pack "$tree" DEB
  files+=("$tree"/packages/*.deb)
  made+=(deb)
else
  echo "SKIPPED: the Debian package (Linux with dpkg-deb only)"
fi

if command -v x86_64-w64-mingw32-g++-posix >/dev/null || command -v x86_64-w64-mingw32-g++ >/dev/null
then
  echo "== the Windows zip, cross-built with MinGW-w64"
  tree="$trees/win64"
  configure "$sources" "$tree" -DCMAKE_TOOLCHAIN_FILE="$sources/cmake/mingw-w64.cmake"
  build "$tree"
  pack "$tree" ZIP
  files+=("$tree"/packages/*.zip)
  made+=(zip)
  # The installer, where this build defines it (wixl found).
  if grep -q '/msi\.dir$' "$tree/CMakeFiles/TargetDirectories.txt"; then
    echo "== the Windows installer"
    build "$tree" --target msi
    files+=("$tree"/*.msi)
    made+=(msi)
  fi
else
  echo "SKIPPED: the Windows zip (no MinGW-w64 here; Debian: g++-mingw-w64-x86-64-posix)"
fi

if ((${#made[@]} == 0)); then
  echo "nothing to make on this host" >&2
  exit 1
fi

# Each artifact under its own name in the directory, over only what an
# earlier release made; each written whole, under a name of its own first,
# so that an interrupted release leaves no part of one under its name.
declare -A names=()
for file in "${files[@]}"; do
  name=$(basename "$file")
  [[ "$name" =~ $artifact_name ]] || refuse "made $file, whose name no release gives its artifacts"
  if [[ (-e "$out/$name" || -L "$out/$name") && -z "${earlier[$name]:-}" ]]; then
    refuse "$out/$name is there, and no earlier release listed it in SHA256SUMS: not overwriting" \
      "it; move it, or release into another directory"
  fi
  names[$name]=$file
done
# (A name of its own that no file of the user's has.)
partial=
trap '[[ -z "$partial" ]] || rm -f "$partial"' EXIT
partial=$(mktemp "$out/.phonebook-release.XXXXXX")
chmod 644 "$partial"
# First a SHA256SUMS that lists what an earlier release made and what this
# one makes: interrupted as it replaces them, this leaves each artifact there
# listed, and the next release takes them for its own.
{
  for name in "${!earlier[@]}"; do
    for hash in ${listed[$name]}; do
      printf '%s  %s\n' "$hash" "$name"
    done
  done
  for name in "${!names[@]}"; do
    hash=$(sha256sum <"${names[$name]}")
    printf '%s  %s\n' "${hash%  -}" "$name"
  done
} >"$partial"
mv -f "$partial" "$out/SHA256SUMS"
for name in "${!names[@]}"; do
  cp "${names[$name]}" "$partial"
  mv -f "$partial" "$out/$name"
done
# What an earlier release made that this one has not made again, and then
# the SHA256SUMS of this release's artifacts only.
for name in "${!earlier[@]}"; do
  [[ -n "${names[$name]:-}" ]] || rm -f "$out/$name"
done
(cd "$out" && printf '%s\n' "${!names[@]}" | LC_ALL=C sort | xargs -d '\n' sha256sum --) >"$partial"
mv -f "$partial" "$out/SHA256SUMS"
echo "== in $out"
cat "$out/SHA256SUMS"
