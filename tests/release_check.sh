#!/usr/bin/env bash
# What packaging/release.sh does to the directory it writes into, and that
# its artifacts are the same bytes whichever generator builds them and
# whichever file system they are built on:
#   tests/release_check.sh [SOURCE_DIR]          (by default this checkout)
# Each release is made in a clone of SOURCE_DIR's last commit, in a directory
# of its own, and the clone removed after. Slow (a release takes a minute or
# more): CI runs it (.ci/run), not ctest.
# - into a directory that holds a user's own files (another tool's package,
#   an older phonebook package, a zip, an installer, notes, a name with a
#   space and Chinese characters, links), twice, from sources in a c++
#   directory: the files are left byte for byte, SHA256SUMS names exactly the
#   artifacts that release made;
# - into a file, into a build tree that a release makes anew (through a
#   link), into a directory whose SHA256SUMS is a user's (empty, or its last
#   line unended too; named with a leading "-"; named relative to a CDPATH
#   that finds another of that name), one with a changed artifact that a
#   release listed or a pipe in its place, one with a file or a dangling link
#   of an artifact's name that no release listed: refused, and nothing there
#   changed;
# - killed as it writes into that directory, then released again there: the
#   second release takes the first's files for its own;
# - with CMAKE_GENERATOR="Ninja Multi-Config" (where ninja is installed): the
#   same .deb and zip;
# - on tmpfs and on an ext4 with 1 KiB blocks (where this may mount them):
#   the same .deb and zip.
set -euo pipefail
sources=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=$(mktemp -d)
mounted=()
cleanup() {
  for point in "${mounted[@]}"; do
    umount "$point" || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
# A command that fails where none should ends the check, saying which.
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND" >&2' ERR
failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

# A clone of the sources' last commit at $1.
clone() {
  mkdir -p "$(dirname "$1")"
  git clone --quiet "$sources" "$1"
  git -C "$1" checkout --quiet --detach "$(git -C "$sources" rev-parse HEAD)"
}
# release CLONE DIRECTORY [VAR=VALUE...]: the clone's release.sh into the
# directory, in the environment given, its account in $work/release.log.
release() {
  env "${@:3}" timeout "${limit:-1800}" "$1/packaging/release.sh" "$2" </dev/null >"$work/release.log" 2>&1
}
# What a directory holds, each file by its hash, each link by its target.
inventory() {
  (cd -- "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum -- &&
    find . -type l -printf '%p -> %l\n' | LC_ALL=C sort)
}
# The .deb and the zip (the installer carries the clock's time) by their hashes.
packages() {
  grep -v '\.msi$' "$1/SHA256SUMS"
}

# (A "+" in its path, as regular expressions read it, is the sources' own.)
src="$work/c++/src"
clone "$src"

echo "== a release into a directory that holds the user's own files"
dir="$work/mine"
mkdir -p "$dir/sub"
printf 'not ours\n' >"$dir/other-tool_2.0_amd64.deb"
printf 'an older one, kept\n' >"$dir/phonebook_0.9.0_amd64.deb"
printf 'photos\n' >"$dir/holiday-photos.zip"
printf 'an installer\n' >"$dir/setup.msi"
printf 'notes\n' >"$dir/notes.txt"
printf '笔记\n' >"$dir/我的 笔记.txt"
printf 'deeper\n' >"$dir/sub/phonebook-1.0.0-win64.zip"
printf 'kept elsewhere\n' >"$work/elsewhere.txt"
ln -s ../elsewhere.txt "$dir/link to mine"
ln -s nowhere "$dir/phonebook_0.8.0_amd64.deb"
before=$(inventory "$dir")
for time in first second; do
  if ! release "$src" "$dir"; then
    cat "$work/release.log" >&2
    fail "the $time release into $dir"
    continue
  fi
  # Every file of the user's, as it was.
  lost=$(LC_ALL=C comm -23 <(LC_ALL=C sort <<<"$before") <(inventory "$dir" | LC_ALL=C sort))
  [[ -z "$lost" ]] || fail "the $time release changed or removed:"$'\n'"$lost"
  # SHA256SUMS: the artifacts that the release made, by name and hash, and nothing else.
  made=$(cd "$src/build-release" && for file in deb/packages/*.deb win64/packages/*.zip win64/*.msi
  do
    if [[ -e "$file" ]]; then sha256sum -- "$file"; fi
  done | sed 's|  .*/|  |' | LC_ALL=C sort -k2)
  if [[ "$(LC_ALL=C sort -k2 "$dir/SHA256SUMS")" != "$made" ]]; then
    fail "after the $time release SHA256SUMS lists:"$'\n'"$(cat "$dir/SHA256SUMS")"$'\n'"not what it made:"$'\n'"$made"
  fi
  if ! (cd "$dir" && sha256sum --check --quiet SHA256SUMS); then
    fail "after the $time release the artifacts are not those SHA256SUMS lists"
  fi
done
cp "$dir/SHA256SUMS" "$work/reference"
echo "the user's files as they were; SHA256SUMS:"
cat "$dir/SHA256SUMS"

echo "== releases that are refused, and touch nothing"
# refused NAME DIRECTORY SAYS [VAR=VALUE...]: the release into DIRECTORY, in
# the environment given, fails saying SAYS, and leaves what the directory
# holds as it was.
refused() {
  local was
  was=$(if [[ -d "$2" ]]; then inventory "$2"; else sha256sum -- "$2"; fi)
  if release "$src" "$2" "${@:4}"; then
    fail "$1: released into $2"
  elif ! grep -q -F -- "$3" "$work/release.log"; then
    fail "$1: the release failed, without saying \"$3\":"$'\n'"$(tail -5 "$work/release.log")"
  fi
  [[ "$was" == "$(if [[ -d "$2" ]]; then inventory "$2"; else sha256sum -- "$2"; fi)" ]] ||
    fail "$1: $2 changed"
  echo "$1: refused, saying: $(grep -F -- "$3" "$work/release.log" | head -1)"
}
printf 'a file\n' >"$work/a-file"
refused "into a file" "$work/a-file" "is not a directory"
mkdir -p "$src/build-release/deb/mine"
printf 'mine\n' >"$src/build-release/deb/mine/notes.txt"
ln -s "$src/build-release/deb" "$work/tree"
refused "into a build tree, through a link" "$work/tree/mine" "which each release removes and makes anew"
mkdir "$work/theirs"
printf '%s  notes.txt\n' "$(printf 'notes\n' | sha256sum | cut -d' ' -f1)" >"$work/theirs/SHA256SUMS"
printf 'notes\n' >"$work/theirs/notes.txt"
refused "a SHA256SUMS of the user's" "$work/theirs" "SHA256SUMS was not written by a release"
mkdir "$work/empty"
: >"$work/empty/SHA256SUMS"
refused "an empty SHA256SUMS of the user's" "$work/empty" "SHA256SUMS was not written by a release"
mkdir "$work/unended"
printf '%s  notes.txt' "$(printf 'notes\n' | sha256sum | cut -d' ' -f1)" >"$work/unended/SHA256SUMS"
printf 'notes\n' >"$work/unended/notes.txt"
refused "a SHA256SUMS of the user's, its line unended" "$work/unended" \
  "SHA256SUMS was not written by a release"
# Named relative to the working directory, as a user names it.
cd "$work"
cp -r theirs ./-theirs
refused "a directory named with a leading -" -theirs "SHA256SUMS was not written by a release"
mkdir -p elsewhere/theirs
refused "a directory that CDPATH finds another of" theirs "SHA256SUMS was not written by a release" \
  CDPATH="$work/elsewhere"
[[ -z "$(ls -A elsewhere/theirs)" ]] || fail "a release wrote into $work/elsewhere/theirs"
cp -r "$dir" "$work/changed"
deb=$(cd "$dir" && ls phonebook_1.0.0_*.deb 2>/dev/null || echo "phonebook_1.0.0_amd64.deb")
printf 'changed\n' >>"$work/changed/$deb"
refused "a listed artifact changed" "$work/changed" "is not what the release that listed it"
cp -r "$dir" "$work/piped"
rm "$work/piped/$deb"
mkfifo "$work/piped/$deb"
# (A hash read from the pipe would wait for ever.)
limit=60 refused "a listed artifact a pipe" "$work/piped" \
  "is not the file that the release that listed it"
mkdir "$work/unlisted"
printf 'a package of the same name, from elsewhere\n' >"$work/unlisted/$deb"
refused "an artifact's name, unlisted" "$work/unlisted" "no earlier release listed it"
mkdir "$work/linked"
ln -s nowhere "$work/linked/$deb"
refused "an artifact's name, a dangling link, unlisted" "$work/linked" "no earlier release listed it"

echo "== a release killed as it writes its artifacts, then another"
# An mv that kills the release at its second move into the directory; the
# release of another time, whose artifacts differ from those there.
mkdir "$work/shim"
cat >"$work/shim/mv" <<'EOF'
#!/usr/bin/env bash
if [[ "${@: -1}" == "$SHIM_INTO"/* ]]; then
  echo >>"$SHIM_COUNT"
  if (($(wc -l <"$SHIM_COUNT") == 2)); then
    kill -KILL "$PPID"
    exit 1
  fi
fi
exec /bin/mv "$@"
EOF
chmod +x "$work/shim/mv"
cp -r "$dir" "$work/interrupted"
if release "$src" "$work/interrupted" PATH="$work/shim:$PATH" SHIM_INTO="$work/interrupted" \
  SHIM_COUNT="$work/moves" SOURCE_DATE_EPOCH=1700000000 ||
  (($(wc -l <"$work/moves" 2>/dev/null || echo 0) != 2)); then
  fail "the release to be killed was not killed as it moved its artifacts:"$'\n'"$(tail -5 "$work/release.log")"
elif ! release "$src" "$work/interrupted"; then
  fail "the release after one killed:"$'\n'"$(tail -3 "$work/release.log")"
else
  lost=$(LC_ALL=C comm -23 <(LC_ALL=C sort <<<"$before") <(inventory "$work/interrupted" | LC_ALL=C sort))
  [[ -z "$lost" ]] || fail "the releases, one killed, changed or removed:"$'\n'"$lost"
  packages "$work/interrupted" | diff - <(grep -v '\.msi$' "$work/reference") >/dev/null ||
    fail "the release after one killed lists:"$'\n'"$(cat "$work/interrupted/SHA256SUMS")"
  echo "killed, then released again: the same .deb and zip as before"
fi

if command -v ninja >/dev/null; then
  echo "== the release with CMAKE_GENERATOR=\"Ninja Multi-Config\""
  if ! release "$src" "$work/ninja" CMAKE_GENERATOR="Ninja Multi-Config"; then
    cat "$work/release.log" >&2
    fail "the release with Ninja Multi-Config"
  elif ! diff <(packages "$work/ninja") <(grep -v '\.msi$' "$work/reference"); then
    fail "the release with Ninja Multi-Config is not the same bytes"
  else
    echo "the same .deb and zip"
  fi
else
  echo "SKIPPED: the release with Ninja Multi-Config (no ninja here; Debian: ninja-build)"
fi

echo "== the release on other file systems"
# file_system NAME MOUNT...: a clone on a file system mounted so, released there.
file_system() {
  local point="$work/fs-$1"
  mkdir "$point"
  if ! "${@:2}" "$point" 2>"$work/mount.log"; then
    echo "SKIPPED: the release on $1: it cannot be mounted here ($(head -1 "$work/mount.log"))"
    return
  fi
  mounted+=("$point")
  clone "$point/src"
  if ! release "$point/src" "$point/out"; then
    cat "$work/release.log" >&2
    fail "the release on $1"
  elif ! diff <(packages "$point/out") <(grep -v '\.msi$' "$work/reference"); then
    fail "the release on $1 is not the same bytes"
  else
    echo "$1: the same .deb and zip"
  fi
  rm -rf "$point/src"
}
file_system tmpfs mount -t tmpfs -o size=1g tmpfs
if truncate -s 1G "$work/ext4.img" && mkfs.ext4 -q -b 1024 -F "$work/ext4.img" 2>"$work/mkfs.log"
then
  file_system "ext4 with 1 KiB blocks" mount -o loop "$work/ext4.img"
else
  echo "SKIPPED: the release on an ext4 with 1 KiB blocks: no mkfs.ext4 here ($(head -1 "$work/mkfs.log"))"
fi

if ((failed)); then
  exit 1
fi
echo "release checks passed"
