#!/usr/bin/env bash
# CI's own gate (.ci/run, .ci/lanes.mk, .ci/cases.py), shown failing where it
# must by faults committed in a clone of this checkout, and leaving nothing
# behind when a lane is ended or CI is stopped. As root, in a few minutes:
#   tests/ci_check.sh
set -euo pipefail
sources=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
failed=0
ok() { echo "ok: $*"; }
fail() {
  echo "FAILED: $*" >&2
  failed=1
}
clone="$work/clone"
git -c advice.detachedHead=false clone --quiet "$sources" "$clone"
git -C "$clone" checkout --quiet --detach "$(git -C "$sources" rev-parse HEAD)"
# commit MESSAGE: commits what the clone holds now.
commit() { git -C "$clone" add -A && git -C "$clone" -c user.name=ci -c user.email=ci@invalid commit -qm "$1"; }
# ci WHAT SAYS [VAR=VALUE...]: CI in the clone, with the variables given, fails
# saying SAYS.
ci() {
  local what=$1 says=$2
  shift 2
  if env "$@" bash "$clone/.ci/run" </dev/null >"$work/out" 2>&1; then
    fail "$what: CI passed"
  elif ! grep -q -F -- "$says" "$work/out"; then
    fail "$what: CI failed without saying \"$says\":"$'\n'"$(tail -n 20 "$work/out")"
  else
    ok "$what: $(grep -F -- "$says" "$work/out" | head -n 1)"
  fi
}
# Nothing of the clone's left: no process, no mount, no lane's /tmp.
nothing_left() {
  local left
  sleep 1
  left=$(ps -eo pid=,args= | grep -F -- "$clone" | grep -v -e grep -e ci_check || true)
  left+=$(cat /proc/[0-9]*/mountinfo 2>/dev/null | grep -F -- "$clone" || true)
  [[ ! -e "$clone/build-ci/tmp" ]] || left+=" $clone/build-ci/tmp"
  [[ -z "$left" ]] && ok "$1: nothing left" || fail "$1: left: $left"
}

out=$(setpriv --reuid=65534 --regid=65534 --clear-groups bash "$clone/.ci/run" 2>&1 </dev/null) &&
  fail "not root: CI ran" || true
[[ $(wc -l <<<"$out") == 1 && "$out" == *root* ]] && ok "not root: $out" || fail "not root: $out"
ci "a lane named twice" "named twice" CI_LANES="lint lint"
ci "a lane not declared" "lint2 (no such lane)" CI_LANES="lint lint2"

# Lanes of the clone's own: one that stays past its limit, ignoring SIGTERM,
# with a mount and a file in /tmp; one that writes into the sources; one
# whose script leaves a variable unquoted for lint to find.
cat >>"$clone/.ci/lanes.mk" <<'MAKE'
stays: ; +@$(SEAL) $@ bash -c 'trap "" TERM; mkdir -p build-mnt; mount -t tmpfs none build-mnt; touch /tmp/x; sleep 600 & sleep 600'
writes: ; +@$(SEAL) $@ touch written-by-a-lane
MAKE
printf '#!/bin/sh\nrm -rf $1\n' >"$clone/tests/unquoted.sh"
commit "faults"
ci "SC2086" "SC2086 (info)" CI_LANES=lint
ci "a file written into the sources" "written-by-a-lane" CI_LANES=writes
begun=$SECONDS
ci "a lane past its limit" "ran past 3 s" CI_LANES=stays CI_LANE_LIMIT=3
((SECONDS - begun < 90)) || fail "a lane past its limit: ended after $((SECONDS - begun)) s"
nothing_left "a lane past its limit"
cp "$clone/.ci/lanes.mk" "$work/lanes.mk"
echo 'lint: ; +@$(SEAL) $@ true' >>"$clone/.ci/lanes.mk"
ci "a lane declared twice" "in .ci/lanes.mk: lint" CI_LANES=lint
cp "$work/lanes.mk" "$clone/.ci/lanes.mk"

# The README's test command building no tests: ctest finds none, and the
# native lane names the suites that did not run.
sed -i 's/^cmake -S \. -B build && cmake --build build --parallel && ctest/cmake -S . -B build -DBUILD_TESTING=OFF \&\& cmake --build build --parallel \&\& ctest/' \
  "$clone/README.md"
commit "no tests"
ci "the README's tests left out" "Listing: 0 cases ran" CI_LANES=native
git -C "$clone" reset --quiet --hard HEAD^

# CI stopped as a runner stops it: SIGTERM to its process group.
setsid bash "$clone/.ci/run" </dev/null >"$work/out" 2>&1 &
pid=$!
sleep 10
kill -TERM -- "-$pid"
begun=$SECONDS
wait "$pid" && fail "stopped: CI passed" || true
((SECONDS - begun < 20)) && ok "stopped: ended in $((SECONDS - begun)) s" ||
  fail "stopped: ended after $((SECONDS - begun)) s"
nothing_left "stopped"

# What .ci/cases.py makes of a report: cases missing, not run, too wide.
mkdir -p "$work/cases"
report() {
  {
    echo '<testsuite>'
    printf '<testcase name="%s" status="%s"/>\n' "$@"
    echo '</testsuite>'
  } >"$work/report.xml"
}
cases() {
  printf '%s\n' 'not-run ^B\.Off$ let off here' 'A 2' 'B 1' >"$clone/.ci/cases/check"
  python3 "$clone/.ci/cases.py" check "$work/report.xml" "$work/log" /build 2>&1
}
printf 'Test project /build\n' >"$work/log"
report A.One run A.Two fail B.Off notrun
out=$(cases) && ok "cases as counted, one let off" || fail "cases as counted: $out"
report A.One run A.Two notrun B.Off notrun
out=$(cases) && fail "a case not run passed" || { [[ "$out" == *"NOT RUN: A.Two"* ]] &&
  ok "a case not run: $(grep -F 'NOT RUN' <<<"$out")"; } || fail "a case not run: $out"
report A.One run B.Off run
out=$(cases) && fail "a case missing passed" || { [[ "$out" == *"A: 1 cases ran"* ]] &&
  ok "a case missing: $out"; } || fail "a case missing: $out"
report A.One run A.Two run B.Off run
printf '%s\n' "电话簿电话簿电话簿电话簿电话簿电话簿电话簿电话簿电话簿电话簿电话簿电话簿电话簿电话簿 wide" \
  "/build/$(printf 'x%.0s' {1..90})" >>"$work/log"
out=$(cases) && fail "a line 89 columns wide passed" ||
  { [[ "$out" == *"89 columns"* && "$out" != *xxx* ]] && ok "a line too wide: ${out:0:40}"; } ||
  fail "a line too wide: $out"
exit "$failed"
