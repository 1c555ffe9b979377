#!/usr/bin/env bash
# Runs one Windows program under Wine for ctest (the windows preset's emulator, set by
# scripts/test-windows.sh). Wine's wineserver ends a moment after its last program, and a
# program starting just then loses the connection before a line of its own has run ("wine
# client error:0: recvmsg: Connection reset by peer"). Only that start is made once more: the
# run failed, everything it printed is Wine's own connection message, and nothing of the
# program's. Any other failure, an intermittent one included, is the program's and fails.
# Needs: wine64 (ZUMBRELA_WINE names another command, which the wrapper's own test uses).
# Usage: windows-test-emulator.sh PROGRAM.exe [ARGUMENTS...]
set -uo pipefail
wine=${ZUMBRELA_WINE:-/usr/lib/wine/wine64}
out=$(mktemp)
err=$(mktemp)
status=$(mktemp)
trap 'rm -f "$out" "$err" "$status"' EXIT

# The output passes through as it comes (ctest shows it, a time-out keeps it) and is kept to be
# judged afterwards. Both copies are members of one pipeline, so both are complete when it ends
# (a process substitution may still be writing when the shell goes on).
run() {
  : >"$out"
  : >"$err"
  echo 1 >"$status"
  { { "$wine" "$@"; echo $? >"$status"; } 2>&1 1>&3 3>&- | tee "$err" >&2 3>&-; } 3>&1 | tee "$out"
  return "$(cat "$status")"
}

lost_connection_only() {
  [ -s "$out" ] && return 1
  grep -qE '^wine client error:[0-9a-f]*: (recvmsg|sendmsg|read|write|connect)[^:]*: (Connection reset by peer|Broken pipe|Connection refused)' "$err" || return 1
  # Every line is Wine's own: a line of the program's means it ran, so its failure is real.
  ! grep -vqE '^(wine client error:|wine: |wineserver: |$)' "$err"
}

run "$@"
result=$?
if [ "$result" -ne 0 ] && lost_connection_only; then
  echo "windows-test-emulator: Wine lost its server before the program ran; starting it again" >&2
  run "$@"
  result=$?
fi
exit "$result"
