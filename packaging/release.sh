#!/usr/bin/env bash
# Makes every release artifact that this host can make from the sources this
# script lies in, into one directory, with their SHA256SUMS:
#   packaging/release.sh [DIRECTORY]      (by default build-release/artifacts)
# - on Linux, the Debian package phonebook_VERSION_ARCH.deb;
# - where MinGW-w64 is installed, the Windows zip phonebook-VERSION-win64.zip,
#   and the Windows installer where the build has a target "msi".
# Each from a build tree of its own made anew in build-release/, Release,
# without the tests. The same commit makes the same bytes wherever and
# whenever it is built: the packages' times are SOURCE_DATE_EPOCH where it is
# set, else the last commit's (packaging/source-date.cmake). cpack gives the
# members of a .deb the modes of the files it writes, so this runs under
# umask 022, whatever the caller's; and a zip the owner of each file, so
# cpack runs under fakeroot (where installed) for one who is not root.
set -euo pipefail
umask 022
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
mkdir -p "$out"
out=$(cd "$out" && pwd)
# cpack's DEB generator (libarchive) cannot name a file whose path is not
# text in the locale's character set: in the C locale, or a GBK one, a path
# with Chinese characters in UTF-8 fails with "Can't lstat". The paths are
# UTF-8, so their characters are read as UTF-8, whatever the caller's locale.
export LC_ALL=C.UTF-8
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}

rm -f "$out"/*.deb "$out"/*.zip "$out"/*.msi "$out/SHA256SUMS"
made=()

# A build tree made anew: SOURCE_DIR, BUILD_DIR, then cmake's options.
configure() {
  local tree=$2
  rm -rf "$tree"
  cmake -S "$1" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${@:3}"
}

if [[ "$(uname -s)" == Linux ]] && command -v dpkg-deb >/dev/null; then
  echo "== the Debian package"
  tree="$trees/deb"
  # Installed under /usr, where the program also looks for its catalogs last.
  configure "$sources" "$tree" -DCMAKE_INSTALL_PREFIX=/usr
  cmake --build "$tree"
  (cd "$tree" && "${as_root[@]}" cpack -G DEB -B "$tree/packages")
  cp "$tree"/packages/*.deb "$out/"
  made+=(deb)
else
  echo "SKIPPED: the Debian package (Linux with dpkg-deb only)"
fi

if command -v x86_64-w64-mingw32-g++-posix >/dev/null || command -v x86_64-w64-mingw32-g++ >/dev/null
then
  echo "== the Windows zip, cross-built with MinGW-w64"
  tree="$trees/win64"
  configure "$sources" "$tree" -DCMAKE_TOOLCHAIN_FILE="$sources/cmake/mingw-w64.cmake"
  cmake --build "$tree"
  (cd "$tree" && "${as_root[@]}" cpack -G ZIP -B "$tree/packages")
  cp "$tree"/packages/*.zip "$out/"
  made+=(zip)
  # The installer, where this build defines it (wixl found).
  if grep -q '/msi\.dir$' "$tree/CMakeFiles/TargetDirectories.txt"; then
    echo "== the Windows installer"
    cmake --build "$tree" --target msi
    find "$tree" -name '*.msi' -not -path '*/_CPack_Packages/*' -exec cp {} "$out/" \;
    made+=(msi)
  fi
else
  echo "SKIPPED: the Windows zip (no MinGW-w64 here; Debian: g++-mingw-w64-x86-64-posix)"
fi

if ((${#made[@]} == 0)); then
  echo "nothing to make on this host" >&2
  exit 1
fi
cd "$out"
find . -maxdepth 1 -type f -not -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort |
  xargs -d '\n' sha256sum -- >SHA256SUMS
echo "== in $out"
cat SHA256SUMS
