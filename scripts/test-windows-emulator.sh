#!/usr/bin/env bash
# Checks scripts/windows-test-emulator.sh against a stand-in for Wine that plays one scripted
# outcome per start: only a start that lost Wine's server and printed nothing of its own is made
# again, once; every other failure fails with the program's own status. Needs: bash.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lost='wine client error:0: recvmsg: Connection reset by peer'

# The stand-in: start N plays the N-th word of $PLAN (a missing word repeats the last).
cat >"$work/wine" <<'STANDIN'
#!/usr/bin/env bash
n=$(($(cat "$STARTS" 2>/dev/null || echo 0) + 1))
echo "$n" >"$STARTS"
read -ra plan <<<"$PLAN"
step=${plan[$((n - 1))]:-${plan[-1]}}
case $step in
  pass) echo "[  PASSED  ] $*"; exit 0 ;;
  lost) echo "$LOST" >&2; exit 1 ;;
  lost-pass) echo "$LOST" >&2; exit 0 ;;
  ran-then-lost) echo "[ RUN      ] Suite.Case"; echo "$LOST" >&2; exit 1 ;;
  lost-and-own) echo "$LOST" >&2; echo "assertion failed" >&2; exit 1 ;;
  broken-pipe) echo "wine client error:0: write: Broken pipe" >&2; exit 1 ;;
  fail) echo "[  FAILED  ] Suite.Case"; exit 1 ;;
  silent) exit 1 ;;
  status3) exit 3 ;;
  crash) echo "wine: Unhandled page fault on read access" >&2; exit 1 ;;
esac
STANDIN
chmod +x "$work/wine"

failures=0
# plan | the wrapper's status | starts | what its output must hold
while IFS='|' read -r plan want_status want_starts want_text; do
  [ -n "$plan" ] || continue
  rm -f "$work/starts"
  set +e
  output=$(ZUMBRELA_WINE="$work/wine" PLAN="$plan" STARTS="$work/starts" LOST="$lost" \
    "$root/scripts/windows-test-emulator.sh" 'prog.exe' 'an argument' 2>&1)
  status=$?
  set -e
  starts=$(cat "$work/starts")
  if [ "$status" != "$want_status" ] || [ "$starts" != "$want_starts" ] ||
    ! grep -qF -- "$want_text" <<<"$output"; then
    echo "test-windows-emulator: plan \"$plan\": status $status, $starts start(s)" \
      "(want $want_status, $want_starts, output with \"$want_text\"); output:" >&2
    echo "$output" | sed 's/^/  | /' >&2
    failures=$((failures + 1))
  fi
done <<'CASES'
pass|0|1|[  PASSED  ] prog.exe an argument
lost pass|0|2|starting it again
broken-pipe pass|0|2|[  PASSED  ]
lost lost|1|2|recvmsg
ran-then-lost pass|1|1|[ RUN      ] Suite.Case
lost-and-own pass|1|1|assertion failed
fail pass|1|1|[  FAILED  ]
silent pass|1|1|
crash pass|1|1|Unhandled page fault
lost-pass pass|0|1|recvmsg
status3|3|1|
CASES

if [ "$failures" -gt 0 ]; then
  echo "test-windows-emulator: $failures case(s) failed" >&2
  exit 1
fi
echo "test-windows-emulator: every case as expected"
