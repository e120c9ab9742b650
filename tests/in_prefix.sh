#!/bin/sh
# Runs a command in the Wine prefix that WINEPREFIX names, made first where
# there is none yet, quietly:
#   in_prefix.sh WINE WINESERVER COMMAND [ARGUMENT...]
# Wine makes a prefix it does not find all the same, but with notices on
# standard error that name its path and a library it could not load, which
# ctest shows among its own lines when it lists the cases. Wine's own
# processes, which outlive wineboot, get the null device, not the caller's
# output, for which the caller would wait; the server they keep up is waited
# for, so that the tests' fixture starts the one they share.
if [ ! -d "$WINEPREFIX" ]; then
  "$1" wineboot --init </dev/null >/dev/null 2>&1
  if [ -x "$2" ]; then
    "$2" --wait </dev/null >/dev/null 2>&1
  fi
fi
shift 2
exec "$@"
