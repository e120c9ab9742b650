#!/bin/bash
# What packaging/release.sh makes, and what it refuses:
#   tests/release_check.sh [SOURCE_DIR]          (by default this checkout)
# Every release is made from a clone of SOURCE_DIR's last commit (or from its
# git archive), in directories whose paths hold a space, Chinese characters
# and ( ) ' $ [ ] & ! `, removed after. The releases run side by side, as
# jobs of xargs -P (the script runs itself again for each: --job NAME), as
# many at once as there are processors; CI runs this
# (.ci/run), as root, not ctest.
# - Refused at once, before any build, leaving everything as it was (beside
#   the directory too): a directory of the user's files (an artifact's name
#   among them), one holding only a hidden file, one of 3,000 files, ".."
#   that names one of these, a file, a link, a directory that cannot be
#   written, an empty mount point, one in a build tree of the releases
#   (reached through a link to the sources), a name too long, a name or a
#   path of the sources that is not UTF-8, a second argument, a
#   SOURCE_DATE_EPOCH that is no number or past a zip's 32-bit times, a
#   path of the sources holding a newline, the release's own argument given
#   by hand; a copy of the sources inside another repository, a .git that
#   git cannot read; a checkout whose own fsmonitor and filter write a mark
#   (none is written), a sparse checkout (no change counted), one whose
#   packaging/release.sh is not the commit's; and, for
#   another user than root (one this check adds, and removes), another
#   user's empty directory in a sticky one, a directory it
#   cannot read, sources it cannot write into. --help prints how to call
#   it. A source or build path holding " # ; $( ${ or $ENV{ is refused by
#   the project's own line, before project().
# - The same bytes, every artifact and SHA256SUMS, the installer included:
#   the reference release (SOURCE_DATE_EPOCH the commit's, written with a
#   leading zero, UTC, C.UTF-8), into "." (an empty directory);
#   a release from a clone that another user owns, with an untracked
#   translation, an untracked file only .git/info/exclude hides, changes not
#   committed (one of them marked skip-worktree) and attributes and settings
#   of its own (.git/info/attributes, tar.umask), run relative under a CDPATH
#   that finds another packaging/, with every build variable a caller may
#   have (dpkg-buildflags, CC/CXX clang, CMAKE_GENERATOR=Ninja,
#   CMAKE_BUILD_TYPE=Debug, a flag-setting CMAKE_TOOLCHAIN_FILE,
#   CMAKE_INSTALL_MODE=REL_SYMLINK, DESTDIR, DPKG_DEB_COMPRESSOR_LEVEL,
#   MAKEFLAGS, GIT_DIR) and names that are no shell identifier (.SHELLFLAGS,
#   which make reads, A.B, an exported function cmake), another time zone,
#   locale and umask, no SOURCE_DATE_EPOCH, into a directory whose name ends
#   in a newline, on tmpfs; one from the exported sources, in the C locale,
#   into the directory "-", on an ext4 with 1 KiB blocks; and reprotest's
#   two builds, varied.
# - The artifacts are rw-r--r--, the .deb's Installed-Size is what
#   dpkg-gencontrol counts, phonebook.exe's time stamp is the commit's.
# - A file written into the directory while a release builds is kept: that
#   release fails, publishes nothing there, and leaves nothing beside it.
# - SIGINT and SIGHUP while it compiles, SIGTERM while cpack packs: the
#   release ends every process of its build, removes its trees and exits
#   128+N; nothing of it is left (a name of 250 characters is accepted, and
#   so is the default directory in a build-release not made yet).
# - A configure that fails shows the end of the log it names.
# - The message template is made anew where a message changed, and left as
#   it was (its date too) where none did.
# - A plain cpack -G DEB, in a build tree whose path holds [ ], packs what the
#   release's package holds; a configure in a path holding * ? [ ] finds its
#   own catalogs, and no other tree's.
set -euo pipefail

# (The jobs, each run by itself from xargs: what they need of the setup
# below comes in the environment.)
# shellcheck disable=SC2154 # their variables are the setup's, exported
job() {
  local name=$1
  case "$name" in
  reference)
    # Into "." (an empty current directory).
    mkdir -p "$reference"
    cd "$reference"
    timeout --foreground 900 env SOURCE_DATE_EPOCH="0$commit_time" TZ=UTC0 LC_ALL=C.UTF-8 \
      "$script" .
    ;;
  meanwhile)
    # From the same clone, into a directory (named with a trailing slash)
    # that someone writes into while it builds; in the release's own
    # environment but for names that are no shell identifier, .SHELLFLAGS
    # among them, which make would read (-x: each recipe's commands shown,
    # "+ ..." in the log, where it reached make).
    timeout --foreground 900 env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/nonexistent LC_ALL=C.UTF-8 TZ=UTC0 GIT_CONFIG_NOSYSTEM=1 .SHELLFLAGS=-xc 'A.B=1' \
      "$script" "$meanwhile/" &
    local release=$! waited
    for ((waited = 0; waited < 3000; waited++)); do
      grep -q '^== ' "$work/meanwhile.log" 2>/dev/null && break
      sleep 0.1
    done
    mkdir -p "$meanwhile"
    printf 'written while the release built\n' >"$meanwhile/notes.txt"
    inventory "$meanwhile" >"$work/meanwhile.written"
    wait "$release"
    ;;
  hostile)
    # A caller's hostile environment, from a clone another user owns, with
    # changes; names that are no identifier come through env.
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
    # shellcheck disable=SC2016 # the function's own "$@"
    timeout --foreground 900 env .SHELLFLAGS=-xc 'A.B=1' \
      "BASH_FUNC_cmake%%=() { touch $work/hijacked; command cmake \"\$@\"; }" \
      packaging/release.sh "$hostile_out"
    ;;
  exported)
    # The exported sources, in the C locale, into "-" (not $OLDPWD).
    cd "$work/dash"
    unset SOURCE_DATE_EPOCH LANG
    export LC_ALL=C OLDPWD="$work/empty"
    timeout --foreground 900 "$exported/packaging/release.sh" -
    ;;
  plain)
    # Not a release: a plain cpack -G DEB in a build tree whose path holds
    # [d], as a packager or CI's own build tree makes it.
    export LC_ALL=C.UTF-8
    timeout --foreground 900 cmake -S "$src" -B "$plain" -DCMAKE_BUILD_TYPE=Release \
      -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr
    timeout --foreground 900 cmake --build "$plain"
    cd "$plain"
    timeout --foreground 900 cpack -G DEB
    ;;
  reprotest)
    cd "$work/reprotest"
    # shellcheck disable=SC2016 # $PWD is reprotest's build directory's
    timeout --foreground 1200 reprotest --verbose --variations="$variations" \
      -c 'packaging/release.sh "$PWD/out"' . 'out/*'
    ;;
  failed-configure)
    # A commit whose configure fails after the compiler is found.
    timeout --foreground 900 "$work/failing/packaging/release.sh" "$work/failing-out"
    ;;
  INT | HUP | TERM)
    stopped "$name"
    ;;
  template)
    template
    ;;
  refusals)
    refusals
    ;;
  esac
}

# What a directory holds, each file by its hash, each link by its target.
inventory() {
  if [[ -d "$1" && ! -L "$1" ]]; then
    (cd -- "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum -- &&
      find . -type l -printf '%p -> %l\n' | LC_ALL=C sort && find . -printf '%p %m\n' | LC_ALL=C sort)
  else
    stat -c '%F %s' -- "$1" 2>/dev/null || echo absent
  fi
}

# ours PATH...: the processes whose command line or working directory holds
# one of the PATHs, one line each.
ours() {
  local path process
  printf '%s\n' "$@" >"$work/ours.$$"
  # (The pattern from a file: grep's own command line holds none of them.)
  grep -l -s -F -f "$work/ours.$$" /proc/[0-9]*/cmdline | while IFS= read -r process; do
    process=${process#/proc/}
    echo "${process%/cmdline} $(tr '\0' ' ' 2>/dev/null <"/proc/$process")"
  done
  for path in "$@"; do
    # shellcheck disable=SC2010 # ls -l shows the links' targets
    ls -l /proc/[0-9]*/cwd 2>/dev/null | grep -F -- "-> $path" | sed 's,.*/proc/\([0-9]*\)/cwd.*,\1 (working directory),'
  done
  rm -f "$work/ours.$$"
}

# stopped SIGNAL: a release sent SIGNAL while it compiles (SIGTERM: while
# cpack packs), from a clone of its own, into a name of 250 characters; its
# account in $work/SIGNAL.result, one line each: "ok: ..." or "FAILED: ...".
stopped() {
  local signal=$1 clone="$odd/stopped-$1" into waited pid status found='' packing=''
  local given=()
  if [[ "$signal" == HUP ]]; then
    # (Into the default directory, in a build-release not there yet.)
    into="$clone/build-release/artifacts"
  else
    into="$work/stopped-$1/$(printf 'd%.0s' {1..250})"
    mkdir -p "${into%/*}"
    given=("$into")
  fi
  set -m
  timeout --foreground 900 "$clone/packaging/release.sh" "${given[@]}" >"$work/stopped-$1.log" 2>&1 &
  pid=$!
  set +m
  # (The step it is stopped at, as its log shows it begun: a compiler of
  # the deb's, or cpack packing the deb; that it runs, seen by its processes.)
  local log="$work/stopped-$1.log" at
  case "$signal" in
  TERM) at='^CPack: Install projects' ;;
  *) at='^\[ *[0-9]*%\] Building CXX object' ;;
  esac
  local process
  for ((waited = 0; waited < 6000; waited++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
    grep -q -e "$at" "$log" 2>/dev/null || continue
    while read -r process _; do
      case "$(cat "/proc/$process/comm" 2>/dev/null)" in
      cc1plus) [[ "$signal" == TERM ]] || found=cc1plus ;;
      cpack)
        if [[ "$signal" == TERM ]]; then
          found=cpack
          # Where it stages: its -B.
          packing=$(tr '\0' '\n' <"/proc/$process/cmdline" | sed -n '/^-B$/{n;p;q}')
          packing=${packing%/*}
        fi
        ;;
      esac
    done < <(ours "$clone/")
    [[ -z "$found" ]] || break
  done
  if [[ -z "$found" ]]; then
    echo "FAILED: SIG$signal: no step to stop it at came (is the release still on?)"
    kill -s TERM "$pid" 2>/dev/null || true
    wait "$pid" || true
    return
  fi
  kill -s "$signal" "$pid"
  status=0
  wait "$pid" || status=$?
  local left
  left=$(ours "$clone/" ${packing:+"$packing"})
  if ((status != 128 + $(kill -l "$signal"))); then
    echo "FAILED: SIG$signal at $found: exit $status, not $((128 + $(kill -l "$signal")))"
  elif [[ -n "$left" ]]; then
    echo "FAILED: SIG$signal at $found: the release ended before its processes:"
    echo "$left"
  elif [[ -n "$(find "$clone/build-release" -mindepth 1 2>/dev/null)" ]] ||
    [[ -n "$packing" && -e "$packing" ]] || [[ -n "$(ls -A "${into%/*}" 2>/dev/null)" ]]; then
    echo "FAILED: SIG$signal at $found: left $(find "$clone/build-release" -mindepth 1 -maxdepth 1 \
      2>/dev/null) ${packing:+$packing} $(ls -A "${into%/*}" 2>/dev/null)"
  else
    echo "ok: SIG$signal at $found: every process of the build ended, nothing left, exit $status"
  fi
}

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
# The refusals, each before any build, from a clone of their own; and the
# paths that CMake cannot build in, refused by the project's own line.
refusals() {
  src="$odd/refusing"
  script="$src/packaging/release.sh"
  as_tester=(runuser -u "$tester" --)
  # refused NAME SAYS DIRECTORY [ARGUMENT...]: release.sh given the arguments
  # fails within seconds, with exit 1, saying SAYS, having started no build,
  # and leaves DIRECTORY (the one the release is to be made beside, where it
  # is given so) and the clone's build-release as they were.
  refused() {
    local name=$1 says=$2 dir=$3 was trees took status=0
    shift 3
    was=$(inventory "$dir")
    trees=$(inventory "$src/build-release")
    took=$SECONDS
    timeout 30 "$@" </dev/null >"$work/refused.log" 2>&1 || status=$?
    if ((status == 0)); then
      fail "$name: released"
    elif ((status != 1)); then
      fail "$name: exit $status, not 1:"$'\n'"$(tail -5 "$work/refused.log")"
    elif ! grep -q -F -- "$says" "$work/refused.log"; then
      fail "$name: failed without saying \"$says\":"$'\n'"$(tail -5 "$work/refused.log")"
    elif grep -q -e '^== ' -e '^-- ' "$work/refused.log"; then
      fail "$name: refused only after a build began:"$'\n'"$(head -5 "$work/refused.log")"
    elif (($(wc -l <"$work/refused.log") > 1)); then
      fail "$name: more than a line:"$'\n'"$(head -5 "$work/refused.log")"
    elif ((SECONDS - took > 10)); then
      fail "$name: took $((SECONDS - took)) s to refuse"
    elif [[ "$was" != "$(inventory "$dir")" || "$trees" != "$(inventory "$src/build-release")" ]]
    then
      fail "$name: $dir or $src/build-release changed"
    else
      ok "$name: refused, saying: $(grep -F -- "$says" "$work/refused.log" | head -1)"
    fi
  }
  # The directories named, all in one, which each refusal leaves as it was.
  dirs="$work/dirs"
  mine="$dirs/我的 发布 (mine)"
  mkdir -p "$mine/sub"
  export dirs
  printf 'not ours\n' >"$mine/other-tool_2.0_amd64.deb"
  printf 'a package of the same name, from elsewhere\n' >"$mine/phonebook_1.0.0_amd64.deb"
  printf 'notes\n' >"$mine/notes.txt"
  printf '笔记\n' >"$mine/我的 笔记.txt"
  printf 'deeper\n' >"$mine/sub/phonebook-1.0.0-win64.zip"
  ln -s nowhere "$mine/phonebook-1.0.0-win64.msi"
  refused "a directory of the user's files" "is not empty" "$dirs" "$script" "$mine"
  refused "the same, named as sub/.." "is not empty: it holds notes.txt" "$dirs" "$script" "$mine/sub/.."
  # A directory right under /, named with "/.": the one holding this check's.
  top_dir="/$(cut -d/ -f2 <<<"$work")"
  refused "a directory under /, named as $top_dir/." "$top_dir/. is not empty" "$dirs" "$script" "$top_dir/."
  mkdir "$dirs/hidden"
  printf 'notes\n' >"$dirs/hidden/.notes"
  refused "a directory holding only .notes" "is not empty: it holds .notes" "$dirs" "$script" "$dirs/hidden"
  mkdir "$dirs/many"
  (cd "$dirs/many" && seq -f 'file-%04.0f' 3000 | xargs touch)
  refused "a directory of 3,000 files" "and 2995 more" "$dirs" "$script" "$dirs/many"
  mkdir "$dirs/artifact"
  ln -s nowhere "$dirs/artifact/SHA256SUMS"
  refused "a directory holding only a dangling link" "is not empty" "$dirs" "$script" "$dirs/artifact"
  printf 'a file\n' >"$dirs/a-file"
  refused "a file" "is there, and not a directory" "$dirs" "$script" "$dirs/a-file"
  mkdir "$work/nothing"
  ln -s ../empty "$dirs/link-to-empty"
  refused "a link to an empty directory" "is a link" "$dirs" "$script" "$dirs/link-to-empty"
  refused "two directories" "one DIRECTORY at most" "$dirs" "$script" "$work/nothing" "$work/nothing"
  refused "a SOURCE_DATE_EPOCH that is no number" "SOURCE_DATE_EPOCH is not a number" "$dirs" \
    env SOURCE_DATE_EPOCH=yesterday "$script" "$work/nothing"
  # Past what a zip's 32-bit times hold, however far.
  for epoch in 4294967296 253402300800 99999999999999999999; do
    refused "SOURCE_DATE_EPOCH=$epoch" "SOURCE_DATE_EPOCH=$epoch is past 4294967295" "$dirs" \
      env SOURCE_DATE_EPOCH="$epoch" "$script" "$work/nothing"
  done
  refused "the release's own argument, by hand" "is the release's own argument" "$dirs" \
    env "A.B=1" "$script" --in-the-release-s-own-environment "$work/nothing"
  refused "a name too long" "File name too long" "$dirs" "$script" "$dirs/$(printf 'n%.0s' {1..256})"
  refused "a name that is not UTF-8" "is not UTF-8" "$dirs" "$script" "$dirs/"$'\xff'
  not_utf8="$work/源码"$'\xfe'
  mkdir -p "$not_utf8/packaging"
  cp "$script" "$not_utf8/packaging/"
  refused "sources whose path is not UTF-8" "the path of the sources is not UTF-8" "$dirs" \
    "$not_utf8/packaging/release.sh" "$work/nothing"
  # A checkout whose path holds a newline, which git's list of alternates
  # cannot.
  git clone --quiet "$src" "$work/源码"$'\n'"行"
  refused "sources whose path holds a newline" "the path of the sources holds a newline" "$dirs" \
    "$work/源码"$'\n'"行/packaging/release.sh" "$work/nothing"
  # A copy vendored into another repository's work tree, changes and all.
  mkdir -p "$work/mono/third_party/phonebook"
  git -C "$work/mono" init --quiet
  git -C "$sources" archive HEAD | tar -x -C "$work/mono/third_party/phonebook"
  refused "a copy inside another repository" "lies in the work tree of $work/mono" "$dirs" \
    "$work/mono/third_party/phonebook/packaging/release.sh" "$work/nothing"
  # A .git that leads nowhere.
  mkdir "$work/broken"
  git -C "$sources" archive HEAD | tar -x -C "$work/broken"
  printf 'gitdir: %s\n' "$work/nowhere" >"$work/broken/.git"
  refused "a .git that git cannot read" "git cannot read $work/broken/.git" "$dirs" \
    "$work/broken/packaging/release.sh" "$work/nothing"
  # Sources reached through a link, and a directory in their build-release.
  ln -s "$src" "$work/linked sources"
  mkdir -p "$src/build-release/mine"
  printf 'mine\n' >"$src/build-release/mine/notes.txt"
  refused "a directory in build-release, through a link" "where the releases build" \
    "$src/build-release/mine" "$work/linked sources/packaging/release.sh" "$work/linked sources/build-release/mine"
  rm -rf "$src/build-release"
  # Not writable, even by root: a file system mounted read-only (made below).
  if [[ -n "$read_only" ]]; then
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
  if [[ -n "$mount_point" ]]; then
    refused "an empty mount point" "is a mount point" "$work/mount-point" "$script" "$work/mount-point"
  else
    skipped "an empty mount point: it cannot be mounted here ($(head -1 "$work/mount.log"))"
  fi
  # What another user than root may not do.
  if [[ -n "$tester" ]]; then
    # Another user's empty directory, which anyone may write into, in a
    # sticky directory: not theirs to replace.
    mkdir -m 1777 "$work/sticky"
    mkdir -m 777 "$work/sticky/shared"
    refused "another's directory, in a sticky one" "cannot be replaced" "$work/sticky" \
      "${as_tester[@]}" "$script" "$work/sticky/shared"
    mkdir "$work/tester"
    chown "$tester" "$work/tester"
    "${as_tester[@]}" mkdir -m 333 "$work/tester/unreadable"
    refused "a directory it cannot read" "cannot be read" "$work/tester" \
      "${as_tester[@]}" "$script" "$work/tester/unreadable"
    # root's clone, into which it cannot write build-release.
    refused "sources it cannot write into" "cannot make $src/build-release" "$work/tester" \
      "${as_tester[@]}" "$script" "$work/tester/out"
  else
    skipped "another user than root: not root, or no useradd and runuser here"
  fi
  # The caller's PATH is not the release's, even where nothing else of the
  # environment differs: no command of it runs.
  mkdir "$work/shims"
  # shellcheck disable=SC2016 # the shim's own "$0" and "$@"
  for command in dirname realpath find mkdir; do
    printf '#!/bin/sh\necho "$0" >>"%s"\nexec /usr/bin/%s "$@"\n' "$work/shims.ran" "$command" \
      >"$work/shims/$command"
    chmod +x "$work/shims/$command"
  done
  refused "a PATH of the caller's own, alone" "is not empty" "$dirs" env -i PATH="$work/shims:/usr/bin:/bin" \
    HOME=/nonexistent LC_ALL=C.UTF-8 TZ=UTC0 GIT_CONFIG_NOSYSTEM=1 "$script" "$mine"
  [[ ! -e "$work/shims.ran" ]] || fail "the release ran the caller's $(sort -u "$work/shims.ran" | tr '\n' ' ')"
  # A checkout whose own settings name commands (another user's, where there
  # is one): an fsmonitor, and a filter for every file, a file it cleans
  # marked skip-worktree and changed, one changed, another whose time alone
  # changed, one marked assume-unchanged that is not. What the release counts there, before it refuses DIRECTORY,
  # runs none, and counts the two changes, in a line of its own.
  local settings="$work/settings" settings_status=0
  git clone --quiet "$src" "$settings"
  # shellcheck disable=SC2016 # the command's own "$0"
  printf '#!/bin/sh\necho "$0" >>"%s"\ncat\n' "$work/settings.ran" >"$work/settings.sh"
  chmod 755 "$work/settings.sh"
  git -C "$settings" config core.fsmonitor "$work/settings.sh"
  git -C "$settings" config filter.marks.clean "$work/settings.sh"
  git -C "$settings" config filter.marks.required true
  printf '* filter=marks\n' >"$settings/.git/info/attributes"
  git -C "$settings" update-index --skip-worktree README.md
  printf 'changed\n' >>"$settings/README.md"
  printf '// changed\n' >>"$settings/src/phonebook.cpp"
  git -C "$settings" update-index --assume-unchanged README.zh-CN.md
  touch -m -d @1000000000 "$settings/CMakeLists.txt"
  [[ -z "$tester" ]] || chown -R "$tester" "$settings"
  rm -f "$work/settings.ran"
  timeout 30 "$settings/packaging/release.sh" "$mine" </dev/null >"$work/settings.log" 2>&1 ||
    settings_status=$?
  if [[ -e "$work/settings.ran" ]]; then
    fail "the release ran the checkout's settings' command $(wc -l <"$work/settings.ran") times"
  elif ((settings_status != 1)) || ! grep -q 'is not empty' "$work/settings.log" ||
    ! grep -q 'alone: 2 changes not committed and 0 untracked' "$work/settings.log" ||
    (($(wc -l <"$work/settings.log") != 2)); then
    fail "a checkout with settings that run commands: exit $settings_status:"$'\n'"$(cat "$work/settings.log")"
  else
    ok "a checkout's fsmonitor and filter: not run"
  fi
  # A checkout whose packaging/release.sh, the one that runs, is not the
  # commit's.
  git clone --quiet "$src" "$work/edited"
  printf '# a line not committed\n' >>"$work/edited/packaging/release.sh"
  refused "a release.sh not the commit's" "is not the one of the commit" "$dirs" \
    "$work/edited/packaging/release.sh" "$mine"
  # A sparse checkout, doc/ left out of its work tree: git status says
  # nothing, and neither does the release, before it refuses DIRECTORY.
  git clone --quiet "$src" "$work/sparse"
  git -C "$work/sparse" sparse-checkout set --no-cone '/*' '!/doc/'
  refused "a sparse checkout, without doc/" "is not empty" "$dirs" \
    "$work/sparse/packaging/release.sh" "$mine"
  # --help: how to call it, and nothing made, not even a directory ./--help.
  (cd "$work/nothing" && timeout 30 "$script" --help </dev/null >"$work/help.log" 2>&1) && help=0 || help=$?
  if ((help != 0)) || ! grep -q '^usage: packaging/release.sh \[DIRECTORY\]' "$work/help.log" ||
    [[ -n "$(ls -A "$work/nothing")" ]]; then
    fail "--help: exit $help, printed:"$'\n'"$(cat "$work/help.log")"$'\n'"made: $(ls -A "$work/nothing")"
  else
    ok "--help prints how to call it, and makes nothing"
  fi
  [[ ! -e "$src/build-release" ]] || fail "the refusals left $src/build-release"

  # A path that CMake cannot build in: refused by the project's own line.
  mkdir "$work/clean"
  git -C "$sources" archive HEAD | tar -x -C "$work/clean"
  # shellcheck disable=SC2016 # what CMake and make would expand
  for character in '"' '#' ';' '$(' '${' '$ENV{'; do
    tree="$work/path ${character}x) here"
    mkdir "$tree"
    git -C "$sources" archive HEAD | tar -x -C "$tree"
    for where in "source:$tree:$tree/build" "build:$work/clean:$tree/build"; do
      IFS=: read -r kind from to <<<"$where"
      cmake -S "$from" -B "$to" </dev/null >"$work/cmake.log" 2>&1 || true
      if grep -q -F "phonebook cannot be built in a path that holds $character " "$work/cmake.log" &&
        ! grep -q 'The CXX compiler identification' "$work/cmake.log"; then
        ok "a $kind path holding $character is refused before project()"
      else
        fail "a $kind path holding $character:"$'\n'"$(head -8 "$work/cmake.log")"
      fi
      rm -rf "$to"
    done
    rm -rf "$tree"
  done

  # A path holding * ? [ ]: its own catalogs found, and no other tree's.
  globbed="$work/a*b?[c]"
  mkdir -p "$globbed/src" "$work/a-b-[c]/src/po"
  git -C "$sources" archive HEAD | tar -x -C "$globbed/src"
  cp "$globbed/src/po/zh_CN.po" "$work/a-b-[c]/src/po/xx.po"
  if cmake -S "$globbed/src" -B "$globbed/build" -DBUILD_TESTING=OFF </dev/null >"$work/glob.log" 2>&1
  then
    catalogs=$(grep -o 'locale/[^/]*/LC_MESSAGES/phonebook.mo' "$globbed/build/po/cmake_install.cmake" |
      sed 's,locale/,,;s,/.*,,' | LC_ALL=C sort -u | tr '\n' ' ')
    expected=$(cd "$globbed/src/po" && for po in *.po; do echo "${po%.po}"; done)
    [[ "$expected" == *zh_CN* ]] && expected+=$'\nzh_SG'
    [[ "$expected" == *zh_TW* ]] && expected+=$'\nzh_HK\nzh_MO'
    expected=$(LC_ALL=C sort -u <<<"$expected" | tr '\n' ' ')
    if [[ "$catalogs" == "$expected" ]]; then
      ok "in a*b?[c], the catalogs $catalogs"
    else
      fail "in a*b?[c], the catalogs $catalogs, not $expected"
    fi
  else
    fail "configuring in a*b?[c]:"$'\n'"$(tail -8 "$work/glob.log")"
  fi
  rm -rf "$globbed" "$work/a-b-[c]"

}

# template: the message template made anew only where a message changed, in
# a clone of its own; its account, as a signal's.
template() {
  local clone="$work/template" pot
  pot="$clone/po/phonebook.pot"
  cmake -S "$clone" -B "$clone/build" -DBUILD_TESTING=OFF >"$work/template.log" 2>&1
  cmake --build "$clone/build" --target phonebook_pot >>"$work/template.log" 2>&1
  if [[ -n "$(git -C "$clone" status --porcelain)" ]]; then
    echo "FAILED: the template made again with no message changed: $(git -C "$clone" status --porcelain)"
    return
  fi
  sed -i 's/phonebook: write error on standard output/phonebook: cannot write the book/' \
    "$clone/src/phonebook.cpp"
  cmake --build "$clone/build" --target phonebook_pot >>"$work/template.log" 2>&1
  if grep -q '^msgid "phonebook: cannot write the book"$' "$pot" &&
    ! grep -q 'write error on standard output' "$pot"; then
    echo "ok: the template is left as it was where no message changed, and made anew where one did"
  else
    echo "FAILED: a message changed, and the template:"
    grep -n msgid "$pot"
  fi
}

if [[ "${1-}" == --job ]]; then
  set +e
  began=$SECONDS
  if [[ " INT HUP TERM refusals template " == *" $2 "* ]]; then
    (set -e; job "$2") </dev/null >"$work/$2.result" 2>&1
  else
    (set -e; job "$2") </dev/null >"$work/$2.log" 2>&1
    echo $? >"$work/$2.status"
  fi
  echo "$2 $((SECONDS - began))" >>"$work/took"
  exit 0
fi

start=$SECONDS
sources=$(cd "${1:-$(dirname "$0")/..}" && pwd)
self=$(realpath -- "$0")
work=$(mktemp -d)
# (Readable by the other user, who reaches the clones through it.)
chmod 755 "$work"
export work
mounted=()
runner=''
tester=''
cleanup() {
  local point
  if [[ -n "$runner" ]]; then
    kill -s TERM -- "-$runner" 2>/dev/null || true
    wait "$runner" 2>/dev/null || true
  fi
  for point in "${mounted[@]}"; do
    umount "$point" 2>/dev/null || umount -l "$point" || true
  done
  rm -rf "$work"
  [[ -z "$tester" ]] || userdel "$tester" 2>/dev/null || true
}
trap cleanup EXIT
# Interrupted, it still unmounts and removes what it made: bash runs the EXIT
# trap on a signal only where the signal has a trap of its own.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
commit_time=$(git -C "$sources" log -1 --format=%ct)
export commit_time
# Where the clones lie: every character that a shell or a pattern reads.
# shellcheck disable=SC2089 # the quotes and backquotes are the name's own
odd="$work/发布 目录 (a) 'b' \$c [d] & ! \`e\`"
# shellcheck disable=SC2090 # (so are they in the jobs' environment)
export odd
mkdir -p "$odd"
clone() {
  git clone --quiet "$sources" "$1"
  git -C "$1" checkout --quiet --detach "$(git -C "$sources" rev-parse HEAD)"
}
src="$odd/src"
clone "$src"
# shellcheck disable=SC2090 # (the path of the clones, quotes and all)
export src script="$src/packaging/release.sh"
# Another user than root, for what root may do and others not; added here,
# and removed at the end. Its name is new each time, as a PID inside a PID
# namespace is not: a check killed before its end (SIGKILL, or its
# namespace ended) leaves its user, which must not be taken for this one's.
if ((EUID == 0)) && command -v useradd >/dev/null && command -v runuser >/dev/null; then
  tester="phonebook-check-$$-$RANDOM"
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$tester" ||
    tester=''
fi

# The file systems the refusals need: a read-only one, and an empty one
# that is a mount point.
mkdir "$work/read-only" "$work/mount-point"
export read_only='' mount_point=''
if mount -t tmpfs -o ro,size=1m tmpfs "$work/read-only" 2>/dev/null; then
  mounted+=("$work/read-only")
  read_only=1
fi
if mount -t tmpfs -o size=1m tmpfs "$work/mount-point" 2>"$work/mount.log"; then
  mounted+=("$work/mount-point")
  mount_point=1
fi
clone "$odd/refusing"
export sources tester
mkdir "$work/empty"

echo "== the refusals, and the releases, side by side"
# The jobs' logs are NAME.log, their exit statuses NAME.status.
jobs=(reference meanwhile reprotest refusals hostile exported plain failed-configure INT HUP TERM template)
# (RELEASE_CHECK_JOBS="hostile INT" runs those alone beside the reference,
# as a developer may while changing the release: CI runs them all.)
if [[ -n "${RELEASE_CHECK_JOBS-}" ]]; then
  read -r -a jobs <<<"reference $RELEASE_CHECK_JOBS"
fi
ran() {
  [[ " ${jobs[*]} " == *" $1 "* ]]
}
export reference="$work/reference" meanwhile="$work/meanwhile"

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

# The hostile environment's clone, on tmpfs, owned by another user where
# there is one (as a CI runner's checkout often is), with changes not
# committed (one that git is told not to look at) and untracked files (one
# that only the clone's own exclude file hides).
file_system tmpfs mount -t tmpfs -o size=1g tmpfs
export hostile="$point/${odd##*/}/src"
mkdir -p "$(dirname "$hostile")"
clone "$hostile"
cp "$hostile/po/zh_CN.po" "$hostile/po/fr.po"
printf '\nA change not committed.\n' >>"$hostile/README.md"
printf '// not committed\n' >>"$hostile/src/phonebook.cpp"
git -C "$hostile" update-index --skip-worktree doc/phonebook.1
printf '.\\" not committed, and git told not to look\n' >>"$hostile/doc/phonebook.1"
printf 'notes.local\n' >>"$hostile/.git/info/exclude"
printf 'notes\n' >"$hostile/notes.local"
# Settings of the clone's own, not the commit's: attributes that leave a
# catalog out of an export and give the documents CR LF, the export's modes.
printf 'po/zh_TW.po export-ignore\n*.md eol=crlf\n' >"$hostile/.git/info/attributes"
git -C "$hostile" config tar.umask 0077
if [[ -n "$tester" ]]; then
  chown -R "$tester" "$hostile"
else
  skipped "the release of another user's checkout: no other user here"
fi
index_was=$(stat -c '%Y %s' "$hostile/.git/index")
mkdir -p "$work/decoy/packaging"
cat >"$work/toolchain.cmake" <<'TOOLCHAIN'
set(CMAKE_CXX_FLAGS_INIT "-O0 -fno-inline -DPHONEBOOK_FROM_THE_CALLER")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--build-id=sha1")
TOOLCHAIN
export hostile_out="$work/hostile out"$'\n'

# The exported sources, on an ext4 with 1 KiB blocks.
if truncate -s 512M "$work/ext4.img" && mkfs.ext4 -q -b 1024 -F "$work/ext4.img" 2>"$work/mkfs.log"
then
  file_system "ext4 with 1 KiB blocks" mount -o loop "$work/ext4.img"
else
  skipped "the release on an ext4 with 1 KiB blocks: no mkfs.ext4 here"
  point="$work/fs-ext4"
  mkdir "$point"
fi
export exported="$point/${odd##*/}/导出的 源码"
mkdir -p "$exported" "$work/dash"
git -C "$sources" archive HEAD | tar -x -C "$exported"

export plain="$odd/plain"

# A commit whose configure fails, after the compiler's checks have written
# their log.
clone "$work/failing"
printf 'message(FATAL_ERROR "a fault of this commit")\n' >>"$work/failing/po/CMakeLists.txt"
git -C "$work/failing" -c user.name=check -c user.email=check@invalid commit --quiet -a \
  -m 'A configure that fails'

clone "$work/template"
# The clones that a signal stops.
for signal in INT HUP TERM; do
  clone "$odd/stopped-$signal"
done

# reprotest: the release built twice, the second varied. The file order is
# varied by disorderfs, which needs FUSE: where it cannot mount here, the
# other variations run without it, and that is said.
export variations=+all,-user_group,-domain_host,-time
if ! ran reprotest; then
  :
elif command -v reprotest >/dev/null; then
  mkdir "$work/from" "$work/to"
  if disorderfs --shuffle-dirents=yes "$work/from" "$work/to" >"$work/disorderfs.log" 2>&1; then
    umount "$work/to"
  else
    variations+=,-fileordering
    skipped "the file order under reprotest: disorderfs cannot mount here: $(head -1 "$work/disorderfs.log")"
  fi
  clone "$work/reprotest"
else
  jobs=("${jobs[@]/reprotest/}")
  skipped "reprotest (Debian: reprotest disorderfs diffoscope-minimal)"
fi

jobs_began=$SECONDS
# As many jobs at once as there are processors (3 at least), each a build of
# as many jobs: more would only load the machine. The reference and the
# release made meanwhile from the same clone start together, and the
# longest, reprotest's two builds, with them. In a process group of its own
# (ended whole where this check is stopped), bounded.
set -m
printf '%s\n' "${jobs[@]}" |
  timeout --foreground 1500 xargs -P "$(($(nproc) > 3 ? $(nproc) : 3))" -n 1 bash "$self" --job &
runner=$!
set +m
wait "$runner" || true
runner=''
echo "(the refusals took $((jobs_began - start)) s, the jobs $((SECONDS - jobs_began)) s)"
# status NAME: the job's exit status.
status() {
  return "$(cat "$work/$1.status" 2>/dev/null || echo 255)"
}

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

if ! status reference; then
  fail "the reference release:"$'\n'"$(tail -20 "$work/reference.log")"
  exit 1
fi
ok "the reference release, into .:"$'\n'"$(cat "$reference/SHA256SUMS")"
# What the release itself could not make here (no MinGW-w64, no msitools).
while IFS= read -r line; do
  skipped "in the release, ${line#SKIPPED: }"
done < <(grep '^SKIPPED: ' "$work/reference.log" || true)
(cd "$reference" && sha256sum --check --quiet SHA256SUMS) || fail "the reference's SHA256SUMS"
listed=$(cut -d' ' -f3- "$reference/SHA256SUMS" | LC_ALL=C sort | tr '\n' ' ')
present=$(cd "$reference" && find . -mindepth 1 -printf '%P\n' | grep -v '^SHA256SUMS$' |
  LC_ALL=C sort | tr '\n' ' ')
[[ "$listed" == "$present" ]] || fail "the reference holds $present, SHA256SUMS lists $listed"
[[ -z "$(find "$work" -maxdepth 1 -name '.phonebook-release.*')" ]] ||
  fail "the reference left its staging directory beside it"

# What an artifact is, whoever built it.
deb=$(ls "$reference"/*.deb)
zip=$(ls "$reference"/*.zip 2>/dev/null || true)
# dpkg-gencontrol's own Installed-Size for what the package installs.
mkdir -p "$work/deb/debian"
dpkg-deb -x "$deb" "$work/deb/tree"
printf 'Source: phonebook\n\nPackage: phonebook\nArchitecture: any\nDescription: x\n' \
  >"$work/deb/debian/control"
printf 'phonebook (1.0.0) unstable; urgency=low\n\n  * x\n\n -- x <x@x>  %s\n' \
  "$(date -R -d "@$commit_time")" >"$work/deb/debian/changelog"
counted=$(cd "$work/deb" && dpkg-gencontrol -Ptree -O 2>"$work/deb/gencontrol.log" |
  sed -n 's/^Installed-Size: //p')
installed=$(dpkg-deb --field "$deb" Installed-Size)
if [[ "$installed" == "$counted" ]]; then
  ok "the .deb's Installed-Size, $installed, is dpkg-gencontrol's"
else
  fail "the .deb's Installed-Size is $installed, dpkg-gencontrol counts ${counted:-nothing}:"$'\n'"$(head -3 "$work/deb/gencontrol.log")"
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
if ! ran plain; then
  :
elif ! status plain; then
  fail "cpack -G DEB in a build tree whose path holds [d]:"$'\n'"$(tail -20 "$work/plain.log")"
elif [[ "$(members "$deb")" != "$(members "$plain/${deb##*/}")" ]]; then
  fail "cpack -G DEB in a build tree whose path holds [d] packed:"$'\n'"$(members "$plain/${deb##*/}")"
else
  ok "cpack -G DEB in a build tree whose path holds [d] packs what the release's package holds"
fi
# (The temporary directory of the link it packed through, which outlives it.)
rm -rf -- "$(cat "$plain/_CPack_Packages/phonebook-plain-path" 2>/dev/null)"

if ! ran hostile; then
  :
elif status hostile; then
  same "the release in the caller's environment, from another's clone with changes" "$hostile_out"
  # Its files rw-r--r--, its directory rwxr-xr-x, whatever the caller's umask.
  modes=$(cd "$hostile_out" && stat -c '%a %n' . ./* | LC_ALL=C sort -k2 | tr '\n' ' ')
  expected=$(cd "$reference" && for file in ./*; do echo "644 $file"; done | LC_ALL=C sort -k2 | tr '\n' ' ')
  if [[ "$modes" == "755 . $expected" ]]; then
    ok "the artifacts are rw-r--r--, under umask 077"
  else
    fail "under umask 077 the artifacts' modes: $modes"
  fi
  if grep -q 'alone: 3 changes not committed and 2 untracked files are left out' "$work/hostile.log"
  then
    ok "the release says what of the work tree it leaves out, as git counts it"
  else
    fail "the release did not say what it left out:"$'\n'"$(head -3 "$work/hostile.log")"
  fi
  [[ ! -e "${hostile_out%$'\n'}" ]] || fail "the release wrote into ${hostile_out%$'\n'}, not the name given"
  [[ ! -e "$work/destdir" ]] || fail "the release wrote into the caller's DESTDIR"
  [[ ! -e "$work/hijacked" ]] || fail "the caller's function cmake ran"
  [[ "$(stat -c '%Y %s' "$hostile/.git/index")" == "$index_was" ]] ||
    fail "the release wrote the clone's index"
  [[ -z "$(ls -A "$work/decoy")" || "$(ls -A "$work/decoy")" == packaging ]] ||
    fail "the release wrote into the CDPATH's and GIT_DIR's directory"
else
  fail "the release in the caller's environment:"$'\n'"$(tail -20 "$work/hostile.log")"
fi

if ! ran exported; then
  :
elif status exported; then
  same "the release of the exported sources, into -" "$work/dash/-"
  [[ -z "$(ls -A "$work/empty")" ]] || fail "the release into - wrote into \$OLDPWD"
else
  fail "the release of the exported sources:"$'\n'"$(tail -20 "$work/exported.log")"
fi

if ! ran meanwhile; then
  :
elif status meanwhile; then
  fail "the release into a directory written meanwhile published there"
elif ! grep -q 'no longer new or empty' "$work/meanwhile.log"; then
  fail "the release into a directory written meanwhile:"$'\n'"$(tail -5 "$work/meanwhile.log")"
elif [[ "$(inventory "$meanwhile")" != "$(cat "$work/meanwhile.written")" ]] ||
  [[ -n "$(find "$work" -maxdepth 1 -name '.*release*')" ]]; then
  fail "the release into a directory written meanwhile changed it, or left its own:"$'\n'"$(ls -la "$work")"
else
  ok "a file written into the directory while the release built is kept, and nothing published"
fi

if ! ran failed-configure; then
  :
elif status failed-configure; then
  fail "a commit whose configure fails was released"
elif ! grep -q "^release.sh: the end of .*/CMakeOutput.log" "$work/failed-configure.log" ||
  ! grep -q '^  | ' "$work/failed-configure.log" ||
  ! grep -q '^release.sh: configuring deb failed' "$work/failed-configure.log"; then
  fail "a configure that fails, without the end of its log:"$'\n'"$(tail -8 "$work/failed-configure.log")"
elif [[ -n "$(ls -A "$work/failing/build-release" 2>/dev/null)" || -e "$work/failing-out" ]]; then
  fail "a configure that fails left $(ls -A "$work/failing/build-release") $(ls -d "$work/failing-out")"
else
  ok "a configure that fails shows the end of the log it names: $(grep -c '^  | ' \
    "$work/failed-configure.log") lines"
fi

for signal in refusals INT HUP TERM template; do
  ran "$signal" || continue
  while IFS= read -r line; do
    case "$line" in
    ok:*) ok "${line#ok: }" ;;
    FAILED:*) fail "${line#FAILED: }" ;;
    *) echo "  $line" ;;
    esac
  done <"$work/$signal.result"
  grep -q -e '^ok:' -e '^FAILED:' "$work/$signal.result" || fail "$signal: no account"
done

if ran meanwhile && grep -q '^+ ' "$work/meanwhile.log"; then
  fail "the caller's .SHELLFLAGS reached make:"$'\n'"$(grep -m3 '^+ ' "$work/meanwhile.log")"
fi

if ran reprotest; then
  if status reprotest; then
    ok "reprotest --variations=$variations: the same artifacts"
  else
    tail -80 "$work/reprotest.log" >&2
    fail "NOT REPRODUCED under reprotest --variations=$variations: diffoscope's account above"
  fi
fi

echo "release_check: $((SECONDS - start)) s; the jobs, in s: $(sort -k2 -n -r "$work/took" | tr '\n' ' ')"
echo "release_check: $passed passed, $failed failed"
((failed == 0))
