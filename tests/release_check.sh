#!/usr/bin/env bash
# What packaging/release.sh makes, and what it refuses:
#   tests/release_check.sh [SOURCE_DIR]          (by default this checkout)
# Every release is made from a clone of SOURCE_DIR's last commit (or from its
# git archive), in directories whose paths hold a space, Chinese characters
# and ( ) ' $ [ ] & ! `, removed after. The releases run at once, two of them
# from one clone; CI runs this (.ci/run), as root, not ctest.
# - Refused at once, before any build, leaving everything as it was: a
#   directory of the user's files (an artifact's name among them), a file, a
#   link, a directory that cannot be written, an empty mount point, one in a
#   build tree of the releases (reached through a link to the sources), a
#   second argument, a SOURCE_DATE_EPOCH that is no number. --help prints how to call it. A
#   source or build path holding " # or ; is refused by the project's own
#   line, before project().
# - The same bytes, every artifact and SHA256SUMS, the installer included:
#   the reference release (SOURCE_DATE_EPOCH the commit's, UTC, C.UTF-8);
#   a release from a clone with an untracked translation, changes not
#   committed and attributes and settings of its own (.git/info/attributes,
#   tar.umask), run relative under a CDPATH that finds another packaging/,
#   with every build variable a caller may have (dpkg-buildflags, CC/CXX
#   clang, CMAKE_GENERATOR=Ninja, CMAKE_BUILD_TYPE=Debug, a flag-setting
#   CMAKE_TOOLCHAIN_FILE, CMAKE_INSTALL_MODE=REL_SYMLINK, DESTDIR,
#   DPKG_DEB_COMPRESSOR_LEVEL, MAKEFLAGS, GIT_DIR), another time zone,
#   locale and umask, no SOURCE_DATE_EPOCH, into a directory whose name ends
#   in a newline, on tmpfs; one from the exported sources, in the C locale,
#   into the directory "-", on an ext4 with 1 KiB blocks; and reprotest's
#   two builds, varied.
# - The artifacts are rw-r--r--, the .deb's Installed-Size is counted as
#   dpkg-gencontrol counts it, phonebook.exe's time stamp is the commit's.
# - A file written into the directory while a release builds is kept: that
#   release fails, and publishes nothing there.
# - A plain cpack -G DEB, in a build tree whose path holds [ ], packs what the
#   release's package holds.
set -euo pipefail
start=$SECONDS
sources=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=$(mktemp -d)
mounted=()
jobs_started=()
cleanup() {
  local pid point
  for pid in "${jobs_started[@]}"; do
    kill -- "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  for point in "${mounted[@]}"; do
    umount "$point" 2>/dev/null || umount -l "$point" || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
# Interrupted, it still unmounts and removes what it made: bash runs the EXIT
# trap on a signal only where the signal has a trap of its own.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
passed=0 failed=0
ok() {
  echo "ok: $*"
  passed=$((passed + 1))
}
fail() {
  echo "FAILED: $*" >&2
  failed=$((failed + 1))
}
# skipped WHAT: a check that cannot run on this host, and why. Under CI
# (CI=true), whose host has all it needs, a check that cannot run fails.
skipped() {
  if [[ "${CI-}" == true ]]; then
    fail "not checked under CI: $*"
  else
    echo "SKIPPED: $*"
  fi
}
commit_time=$(git -C "$sources" log -1 --format=%ct)
# Where the clones lie: every character that a shell or a pattern reads.
odd="$work/发布 目录 (a) 'b' \$c [d] & ! \`e\`"
mkdir -p "$odd"
clone() {
  git clone --quiet "$sources" "$1"
  git -C "$1" checkout --quiet --detach "$(git -C "$sources" rev-parse HEAD)"
}
src="$odd/src"
clone "$src"
# One release: LOG, then the command, run with no standard input, bounded.
release() {
  local log=$1
  shift
  timeout 900 "$@" </dev/null >"$log" 2>&1
}

echo "== refusals, each before any build"
# What a directory holds, each file by its hash, each link by its target.
inventory() {
  if [[ -d "$1" && ! -L "$1" ]]; then
    (cd -- "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum -- &&
      find . -type l -printf '%p -> %l\n' | LC_ALL=C sort && find . -printf '%p %m\n' | LC_ALL=C sort)
  else
    stat -c '%F %s' -- "$1" 2>/dev/null || echo absent
  fi
}
# refused NAME SAYS DIRECTORY [ARGUMENT...]: release.sh given the arguments
# fails within seconds, saying SAYS, having started no build, and leaves
# DIRECTORY and the clone's build-release as they were.
refused() {
  local name=$1 says=$2 dir=$3 was trees took
  shift 3
  was=$(inventory "$dir")
  trees=$(inventory "$src/build-release")
  took=$SECONDS
  if release "$work/refused.log" timeout 30 "$@"; then
    fail "$name: released"
  elif ! grep -q -F -- "$says" "$work/refused.log"; then
    fail "$name: failed without saying \"$says\":"$'\n'"$(tail -5 "$work/refused.log")"
  elif grep -q -e '^== ' -e '^-- ' "$work/refused.log"; then
    fail "$name: refused only after a build began:"$'\n'"$(head -5 "$work/refused.log")"
  elif ((SECONDS - took > 10)); then
    fail "$name: took $((SECONDS - took)) s to refuse"
  elif [[ "$was" != "$(inventory "$dir")" || "$trees" != "$(inventory "$src/build-release")" ]]
  then
    fail "$name: $dir or $src/build-release changed"
  else
    ok "$name: refused, saying: $(grep -F -- "$says" "$work/refused.log" | head -1)"
  fi
}
script="$src/packaging/release.sh"
mine="$work/我的 发布 (mine)"
mkdir -p "$mine/sub"
printf 'not ours\n' >"$mine/other-tool_2.0_amd64.deb"
printf 'a package of the same name, from elsewhere\n' >"$mine/phonebook_1.0.0_amd64.deb"
printf 'notes\n' >"$mine/notes.txt"
printf '笔记\n' >"$mine/我的 笔记.txt"
printf 'deeper\n' >"$mine/sub/phonebook-1.0.0-win64.zip"
ln -s nowhere "$mine/phonebook-1.0.0-win64.msi"
refused "a directory of the user's files" "is not empty" "$mine" "$script" "$mine"
mkdir "$work/artifact"
ln -s nowhere "$work/artifact/SHA256SUMS"
refused "a directory holding only a dangling link" "is not empty" "$work/artifact" "$script" "$work/artifact"
printf 'a file\n' >"$work/a-file"
refused "a file" "is there, and not a directory" "$work/a-file" "$script" "$work/a-file"
mkdir "$work/empty"
ln -s empty "$work/link-to-empty"
refused "a link to an empty directory" "is a link" "$work/empty" "$script" "$work/link-to-empty"
refused "two directories" "one DIRECTORY at most" "$work/empty" "$script" "$work/empty" "$work/empty"
refused "a SOURCE_DATE_EPOCH that is no number" "SOURCE_DATE_EPOCH is not a number" "$work/empty" \
  env SOURCE_DATE_EPOCH=yesterday "$script" "$work/empty"
# Sources reached through a link, and a directory in their build-release.
ln -s "$src" "$work/linked sources"
mkdir -p "$src/build-release/mine"
printf 'mine\n' >"$src/build-release/mine/notes.txt"
refused "a directory in build-release, through a link" "where the releases build" \
  "$src/build-release/mine" "$work/linked sources/packaging/release.sh" "$work/linked sources/build-release/mine"
# Not writable, even by root: a file system mounted read-only.
mkdir "$work/read-only"
if mount -t tmpfs -o ro,size=1m tmpfs "$work/read-only" 2>/dev/null; then
  mounted+=("$work/read-only")
  refused "a read-only directory" "cannot be written" "$work/read-only" "$script" "$work/read-only/out"
  refused "a read-only empty directory" "cannot be written" "$work/read-only" "$script" "$work/read-only"
elif ((EUID != 0)); then
  chmod 555 "$work/read-only"
  refused "a read-only directory" "cannot be written" "$work/read-only" "$script" "$work/read-only/out"
else
  skipped "a read-only directory: root cannot mount a read-only tmpfs here"
fi
# An empty directory that is a mount point: the artifacts, made beside it,
# cannot be renamed onto it.
mkdir "$work/mount-point"
if mount -t tmpfs -o size=1m tmpfs "$work/mount-point" 2>"$work/mount.log"; then
  mounted+=("$work/mount-point")
  refused "an empty mount point" "is a mount point" "$work/mount-point" "$script" "$work/mount-point"
else
  skipped "an empty mount point: it cannot be mounted here ($(head -1 "$work/mount.log"))"
fi
# The caller's PATH is not the release's, even where nothing else of the
# environment differs: no command of it runs.
mkdir "$work/shims"
for command in dirname realpath find mkdir; do
  printf '#!/bin/sh\necho "$0" >>"%s"\nexec /usr/bin/%s "$@"\n' "$work/shims.ran" "$command" \
    >"$work/shims/$command"
  chmod +x "$work/shims/$command"
done
refused "a PATH of the caller's own, alone" "is not empty" "$mine" env -i PATH="$work/shims:/usr/bin:/bin" \
  HOME=/nonexistent LC_ALL=C.UTF-8 TZ=UTC0 GIT_CONFIG_NOSYSTEM=1 "$script" "$mine"
[[ ! -e "$work/shims.ran" ]] || fail "the release ran the caller's $(sort -u "$work/shims.ran" | tr '\n' ' ')"
# --help: how to call it, and nothing made, not even a directory ./--help.
(cd "$work/empty" && timeout 30 "$script" --help </dev/null >"$work/help.log" 2>&1) && help=0 || help=$?
if ((help != 0)) || ! grep -q '^usage: packaging/release.sh \[DIRECTORY\]' "$work/help.log" ||
  [[ -n "$(ls -A "$work/empty")" ]]; then
  fail "--help: exit $help, printed:"$'\n'"$(cat "$work/help.log")"$'\n'"made: $(ls -A "$work/empty")"
else
  ok "--help prints how to call it, and makes nothing"
fi
rm -rf "$src/build-release"

echo "== a path holding \", # or ;: refused by the project's own line"
for character in '"' '#' ';'; do
  tree="$work/path ${character} here"
  mkdir "$tree"
  git -C "$sources" archive HEAD | tar -x -C "$tree"
  cmake -S "$tree" -B "$tree/build" </dev/null >"$work/cmake.log" 2>&1 || true
  if grep -q -F "phonebook cannot be built in a path that holds $character " "$work/cmake.log" &&
    ! grep -q 'The CXX compiler identification' "$work/cmake.log"; then
    ok "a path holding $character is refused before project()"
  else
    fail "a path holding $character:"$'\n'"$(head -8 "$work/cmake.log")"
  fi
  rm -rf "$tree"
done

echo "== the releases, at once"
# bg NAME COMMAND...: a release started in the background, bounded; its log
# is NAME.log. (timeout's own process, whose end ends the release's.)
declare -A pid_of=()
bg() {
  (exec timeout 900 "${@:2}" </dev/null >"$work/$1.log" 2>&1) &
  pid_of[$1]=$!
  jobs_started+=($!)
}
# ended NAME: its exit status.
ended() {
  local status=0
  wait "${pid_of[$1]}" || status=$?
  return "$status"
}

# The reference.
reference="$work/reference"
bg reference env SOURCE_DATE_EPOCH="$commit_time" TZ=UTC0 LC_ALL=C.UTF-8 "$script" "$reference"

# From the same clone, a release into a directory that someone writes into
# while it builds.
meanwhile="$work/meanwhile"
bg meanwhile "$script" "$meanwhile"

# A file system of its own for a release, where root may mount one: NAME
# MOUNT...; $point is where (a directory, where it cannot be mounted).
file_system() {
  point="$work/fs-$1"
  mkdir "$point"
  if "${@:2}" "$point" 2>"$work/mount.log"; then
    mounted+=("$point")
  else
    skipped "the release on $1: it cannot be mounted here ($(head -1 "$work/mount.log"))"
  fi
}

# A caller's hostile environment, on tmpfs, from a clone with changes not
# committed and an untracked translation.
file_system tmpfs mount -t tmpfs -o size=1g tmpfs
hostile="$point/${odd##*/}/src"
mkdir -p "$(dirname "$hostile")"
clone "$hostile"
cp "$hostile/po/zh_CN.po" "$hostile/po/fr.po"
printf '\nA change not committed.\n' >>"$hostile/README.md"
printf '// not committed\n' >>"$hostile/src/phonebook.cpp"
index_was=$(stat -c '%Y %s' "$hostile/.git/index")
# Settings of the clone's own, not the commit's: attributes that leave a
# catalog out of an export and give the documents CR LF, the export's modes.
printf 'po/zh_TW.po export-ignore\n*.md eol=crlf\n' >"$hostile/.git/info/attributes"
git -C "$hostile" config tar.umask 0077
mkdir -p "$work/decoy/packaging"
cat >"$work/toolchain.cmake" <<'EOF'
set(CMAKE_CXX_FLAGS_INIT "-O0 -fno-inline -DPHONEBOOK_FROM_THE_CALLER")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--build-id=sha1")
EOF
hostile_out="$work/hostile out"$'\n'
(
  cd "$hostile"
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  export CXXFLAGS="$CXXFLAGS -fno-omit-frame-pointer" CC=clang CXX=clang++
  export CMAKE_GENERATOR=Ninja CMAKE_BUILD_TYPE=Debug CMAKE_INSTALL_MODE=REL_SYMLINK
  export CMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" CMAKE_CONFIGURATION_TYPES=Debug
  export DESTDIR="$work/destdir" DPKG_DEB_COMPRESSOR_LEVEL=1 DPKG_DEB_COMPRESSOR_TYPE=xz
  export MAKEFLAGS=-n GIT_DIR="$work/decoy" CDPATH="$work/decoy" CMAKE_BUILD_PARALLEL_LEVEL=1
  export TZ=CST-8 LC_ALL=zh_CN.UTF-8 LANG=zh_CN.UTF-8
  unset SOURCE_DATE_EPOCH
  umask 077
  exec timeout 900 packaging/release.sh "$hostile_out" </dev/null >"$work/hostile.log" 2>&1
) &
pid_of[hostile]=$!
jobs_started+=($!)

# The exported sources, in the C locale, into "-" (not $OLDPWD), on an ext4
# with 1 KiB blocks.
if truncate -s 512M "$work/ext4.img" && mkfs.ext4 -q -b 1024 -F "$work/ext4.img" 2>"$work/mkfs.log"
then
  file_system "ext4 with 1 KiB blocks" mount -o loop "$work/ext4.img"
else
  skipped "the release on an ext4 with 1 KiB blocks: no mkfs.ext4 here"
  point="$work/fs-ext4"
  mkdir "$point"
fi
exported="$point/${odd##*/}/导出的 源码"
mkdir -p "$exported" "$work/dash"
git -C "$sources" archive HEAD | tar -x -C "$exported"
(
  cd "$work/dash"
  unset SOURCE_DATE_EPOCH LANG
  export LC_ALL=C OLDPWD="$work/empty"
  exec timeout 900 "$exported/packaging/release.sh" - </dev/null >"$work/exported.log" 2>&1
) &
pid_of[exported]=$!
jobs_started+=($!)

# Not a release: a plain cpack -G DEB in a build tree whose path holds [d], as
# a packager or CI's own build tree makes it; its package holds what the
# release's does.
plain="$odd/plain"
bg plain env LC_ALL=C.UTF-8 bash -c 'cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr && cmake --build "$2" && cd "$2" && cpack -G DEB' \
  - "$src" "$plain"

# reprotest: the release built twice, the second varied. The file order is
# varied by disorderfs, which needs FUSE: where it cannot mount here, the
# other variations run without it, and that is said.
variations=+all,-user_group,-domain_host,-time
if command -v reprotest >/dev/null; then
  mkdir "$work/from" "$work/to"
  if disorderfs --shuffle-dirents=yes "$work/from" "$work/to" >"$work/disorderfs.log" 2>&1; then
    umount "$work/to"
  else
    variations+=,-fileordering
    skipped "the file order under reprotest: disorderfs cannot mount here: $(head -1 "$work/disorderfs.log")"
  fi
  clone "$work/reprotest"
  # shellcheck disable=SC2016 # $PWD is reprotest's build directory's
  bg reprotest env -C "$work/reprotest" reprotest --verbose --variations="$variations" \
    -c 'packaging/release.sh "$PWD/out"' . 'out/*'
else
  skipped "reprotest (Debian: reprotest disorderfs diffoscope-minimal)"
fi

# While the release from the reference's clone builds, a file of the user's
# in its directory.
for ((waited = 0; waited < 300; waited++)); do
  grep -q '^== ' "$work/meanwhile.log" 2>/dev/null && break
  sleep 1
done
mkdir -p "$meanwhile"
printf 'written while the release built\n' >"$meanwhile/notes.txt"
written=$(inventory "$meanwhile")

# same NAME DIRECTORY: the release NAME made into DIRECTORY what the
# reference made, byte for byte; diffoscope shows how not, where installed.
same() {
  local artifact differ=0
  if ! cmp -s "$reference/SHA256SUMS" "$2/SHA256SUMS"; then
    for artifact in "$reference"/*; do
      if ! cmp -s "$artifact" "$2/${artifact##*/}"; then
        differ=1
        echo "NOT REPRODUCED: $2/${artifact##*/} differs from $artifact" >&2
        if command -v diffoscope >/dev/null; then
          diffoscope "$artifact" "$2/${artifact##*/}" | head -60 >&2 || true
        fi
      fi
    done
    ((differ)) || echo "(SHA256SUMS differ)" >&2
    fail "$1: not the reference's bytes"
  else
    ok "$1: the reference's bytes, $(wc -l <"$2/SHA256SUMS") artifacts"
  fi
}

if ! ended reference; then
  fail "the reference release:"$'\n'"$(tail -20 "$work/reference.log")"
  exit 1
fi
ok "the reference release:"$'\n'"$(cat "$reference/SHA256SUMS")"
# What the release itself could not make here (no MinGW-w64, no msitools).
while IFS= read -r line; do
  skipped "in the release, ${line#SKIPPED: }"
done < <(grep '^SKIPPED: ' "$work/reference.log" || true)
(cd "$reference" && sha256sum --check --quiet SHA256SUMS) || fail "the reference's SHA256SUMS"
listed=$(cut -d' ' -f3- "$reference/SHA256SUMS" | LC_ALL=C sort | tr '\n' ' ')
present=$(cd "$reference" && find . -mindepth 1 -printf '%P\n' | grep -v '^SHA256SUMS$' |
  LC_ALL=C sort | tr '\n' ' ')
[[ "$listed" == "$present" ]] || fail "the reference holds $present, SHA256SUMS lists $listed"

# What an artifact is, whoever built it.
deb=$(ls "$reference"/*.deb)
zip=$(ls "$reference"/*.zip 2>/dev/null || true)
mkdir "$work/deb"
dpkg-deb --fsys-tarfile "$deb" | tar -tv --numeric-owner >"$work/deb/members"
# dpkg-gencontrol: each file or link by its size in KiB, rounded up; each
# directory, the root among them, 1.
counted=$(awk '{ if ($1 ~ /^d/) n += 1; else if ($1 ~ /^l/) n += int((length($NF) + 1023) / 1024);
  else n += int(($3 + 1023) / 1024) } END { print n }' "$work/deb/members")
installed=$(dpkg-deb --field "$deb" Installed-Size)
if [[ "$installed" == "$counted" ]]; then
  ok "the .deb's Installed-Size, $installed, is dpkg-gencontrol's count"
else
  fail "the .deb's Installed-Size is $installed, dpkg-gencontrol counts $counted"
fi
if [[ -n "$zip" ]]; then
  mkdir "$work/zip"
  (cd "$work/zip" && cmake -E tar xf "$zip")
  exe=$(find "$work/zip" -name phonebook.exe)
  pe=$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ')
  stamp=$(od -An -tu4 -j$((pe + 8)) -N4 "$exe" | tr -d ' ')
  # (The linker writes none, and strip the sources' time.)
  if [[ "$(od -An -c -j"$pe" -N4 "$exe" | tr -d ' ')" == 'PE\0\0' && "$stamp" == "$commit_time" ]]
  then
    ok "phonebook.exe's time stamp is the commit's"
  else
    fail "phonebook.exe's time stamp is $stamp, not the commit's, $commit_time"
  fi
fi

# members DEB: each member of the package, by its mode and its name.
members() {
  dpkg-deb --fsys-tarfile "$1" | tar -tv | awk '{ print $1, $NF }'
}
if ! ended plain; then
  fail "cpack -G DEB in a build tree whose path holds [d]:"$'\n'"$(tail -20 "$work/plain.log")"
elif [[ "$(members "$deb")" != "$(members "$plain/${deb##*/}")" ]]; then
  fail "cpack -G DEB in a build tree whose path holds [d] packed:"$'\n'"$(members "$plain/${deb##*/}")"
else
  ok "cpack -G DEB in a build tree whose path holds [d] packs what the release's package holds"
fi
# (The temporary directory of the link it packed through, which outlives it.)
rm -rf -- "$(cat "$plain/_CPack_Packages/phonebook-plain-path" 2>/dev/null)"

if ended hostile; then
  same "the release in the caller's environment, from a clone with changes" "$hostile_out"
  # Its files rw-r--r--, its directory rwxr-xr-x, whatever the caller's umask.
  modes=$(cd "$hostile_out" && stat -c '%a %n' . ./* | LC_ALL=C sort -k2 | tr '\n' ' ')
  expected=$(cd "$reference" && for file in ./*; do echo "644 $file"; done | LC_ALL=C sort -k2 | tr '\n' ' ')
  [[ "$modes" == "755 . $expected" ]] && ok "the artifacts are rw-r--r--, under umask 077" ||
    fail "under umask 077 the artifacts' modes: $modes"
  grep -q 'changes not committed and 1 untracked files are left out' "$work/hostile.log" &&
    ok "the release says what of the work tree it leaves out" ||
    fail "the release did not say what it left out:"$'\n'"$(head -3 "$work/hostile.log")"
  [[ ! -e "${hostile_out%$'\n'}" ]] || fail "the release wrote into ${hostile_out%$'\n'}, not the name given"
  [[ ! -e "$work/destdir" ]] || fail "the release wrote into the caller's DESTDIR"
  [[ "$(stat -c '%Y %s' "$hostile/.git/index")" == "$index_was" ]] ||
    fail "the release wrote the clone's index"
  [[ -z "$(ls -A "$work/decoy")" || "$(ls -A "$work/decoy")" == packaging ]] ||
    fail "the release wrote into the CDPATH's and GIT_DIR's directory"
else
  fail "the release in the caller's environment:"$'\n'"$(tail -20 "$work/hostile.log")"
fi

if ended exported; then
  same "the release of the exported sources, into -" "$work/dash/-"
  [[ -z "$(ls -A "$work/empty")" ]] || fail "the release into - wrote into \$OLDPWD"
else
  fail "the release of the exported sources:"$'\n'"$(tail -20 "$work/exported.log")"
fi

if ended meanwhile; then
  fail "the release into a directory written meanwhile published there"
elif ! grep -q 'no longer new or empty' "$work/meanwhile.log"; then
  fail "the release into a directory written meanwhile:"$'\n'"$(tail -5 "$work/meanwhile.log")"
elif [[ "$(inventory "$meanwhile")" != "$written" ]] ||
  [[ -n "$(find "$work" -maxdepth 1 -name '.meanwhile.release-*')" ]]; then
  fail "the release into a directory written meanwhile changed it, or left its own:"$'\n'"$(ls -la "$work")"
else
  ok "a file written into the directory while the release built is kept, and nothing published"
fi

if [[ -n "${pid_of[reprotest]:-}" ]]; then
  if ended reprotest; then
    ok "reprotest --variations=$variations: the same artifacts"
  else
    tail -80 "$work/reprotest.log" >&2
    fail "NOT REPRODUCED under reprotest --variations=$variations: diffoscope's account above"
  fi
fi

echo "release_check: $((SECONDS - start)) s"
echo "release_check: $passed passed, $failed failed"
((failed == 0))
