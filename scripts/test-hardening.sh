#!/usr/bin/env bash
# The hardening half of the test run: the whole test suite under AddressSanitizer, UBSan and
# LeakSanitizer, then every fuzz target replaying its kept crashers (tests/data/crashers/) and
# fuzzing its seeds. Called by scripts/test.sh.
#
# ZUMBRELA_FUZZ_SECONDS sets the time per target (45). Each target must also have run a set
# number of inputs in that time, so that a target that stalls, or a machine too slow to fuzz,
# fails instead of passing on a handful of runs. A shorter time, for a trial, lowers that number
# in proportion and says so; under CI a shorter time is refused.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
full_seconds=45
seconds=${ZUMBRELA_FUZZ_SECONDS:-$full_seconds}
ci=0
if [ -n "${CI:-}" ] && [ "${CI}" != false ]; then ci=1; fi
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "test-hardening: ZUMBRELA_FUZZ_SECONDS must be a whole number of seconds" >&2
  exit 1
fi
if [ "$seconds" -lt "$full_seconds" ] && [ "$ci" = 1 ]; then
  echo "test-hardening: ZUMBRELA_FUZZ_SECONDS=$seconds is refused under CI (at least" \
    "$full_seconds)" >&2
  exit 1
fi

# The fewest inputs each target must run in $full_seconds seconds: about a tenth of what each
# ran, in two measured runs of $full_seconds seconds, on a two-core machine at a load of 10 to
# 13 with the fuzzer at nice 10 (png 50374, gif 5429, bmp about 5350 from 119 a second, jpeg
# 1891, reencode 1275; the count includes the seeds, at most 50). A machine of its own runs
# many times more, so load does not make this flake; a target that stalls, or that runs little
# beyond its seeds, fails.
declare -A least=([png]=5000 [gif]=500 [bmp]=500 [jpeg]=180 [reencode]=120)

# One second per input, as in the long runs: an input that takes longer under the fuzzing
# limits is a hang to look at.
flags=(-timeout=1 -rss_limit_mb=2048 -malloc_limit_mb=32)

echo "== sanitizer build and tests"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

echo "== fuzz build and seeds"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
scripts/make-fuzz-seeds.sh build/fuzz/seeds

log=build/fuzz/last-run.log
for target in png gif bmp jpeg reencode; do
  fuzzer=build/fuzz/fuzz/${target}_fuzzer
  # Each target replays its own folder only: the reencode target reads a type byte and a
  # quality byte in front of the file, the reader targets read the file alone.
  kept=tests/data/crashers/$target
  if [ -d "$kept" ] && [ -n "$(ls -A "$kept")" ]; then
    echo "== $target: replaying $kept ($(ls -A "$kept" | wc -l) files)"
    if ! "$fuzzer" "${flags[@]}" "$kept"/* >"$log" 2>&1; then
      cat "$log" >&2
      echo "$target: a kept crasher fails again" >&2
      exit 1
    fi
  else
    echo "== $target: no kept crashers in $kept"
  fi

  need=$(( least[$target] * seconds / full_seconds ))
  [ "$seconds" -ge "$full_seconds" ] && need=${least[$target]}
  echo "== $target: fuzzing ${seconds}s, at least $need inputs"
  corpus=$(mktemp -d)
  artifacts=build/fuzz/artifacts/$target
  rm -rf "$artifacts" && mkdir -p "$artifacts"
  left=$seconds units=0
  while [ "$left" -gt 0 ]; do
    started=$SECONDS
    status=0
    "$fuzzer" "${flags[@]}" -max_total_time="$left" -artifact_prefix="$artifacts/" \
      -print_final_stats=1 "$corpus" "build/fuzz/seeds/$target" >"$log" 2>&1 || status=$?
    run=$(sed -n 's/^stat::number_of_executed_units: *\([0-9][0-9]*\)$/\1/p' "$log")
    if [ -z "$run" ]; then
      cat "$log" >&2
      echo "$target: the fuzzer printed no count of executed inputs (exit $status)" >&2
      exit 1
    fi
    units=$(( units + run ))
    left=$(( left - (SECONDS - started > 0 ? SECONDS - started : 1) ))
    [ "$status" -eq 0 ] && break
    # libFuzzer's limit is wall-clock time, which a busy machine stretches. The input is run
    # again alone and its processor time judged against the same second: under it, the
    # machine was busy, not the input; the input is set aside, said, and the fuzzing goes on.
    slow=$(ls "$artifacts"/timeout-* 2>/dev/null | head -n 1)
    if [ "$status" -eq 70 ] && [ -n "$slow" ]; then
      replay=0
      { TIMEFORMAT='%3U %3S'; time "$fuzzer" "${flags[@]/-timeout=1/-timeout=60}" "$slow" \
        >"$log.replay" 2>&1 || replay=$?; } 2>"$log.time"
      cpu=$(cat "$log.time")
      if [ "$replay" -eq 0 ] && awk -v t="$cpu" 'BEGIN { split(t, p, " "); exit !(p[1] + p[2] < 1) }'; then
        echo "!! $target: $slow took ${cpu/ /s user + }s of processor time alone, under the" \
          "1 s limit: the machine was busy, not the input; fuzzing goes on"
        mv "$slow" "$slow.busy-machine"
        continue
      fi
      echo "$target: $slow run alone: exit $replay, ${cpu/ /s user + }s of processor time" >&2
    fi
    cat "$log" >&2
    echo "$target: the fuzzer found a fault (exit $status); the input is in $artifacts/" >&2
    exit 1
  done
  rm -rf "$corpus"
  echo "$target: $units inputs run"
  if [ "$units" -lt "$need" ]; then
    cat "$log" >&2
    echo "$target: only $units inputs run in ${seconds}s, fewer than the $need required" >&2
    exit 1
  fi
done

if [ "$seconds" -lt "$full_seconds" ]; then
  cat >&2 <<EOF

!!! ZUMBRELA_FUZZ_SECONDS=$seconds: each target fuzzed for less than the ${full_seconds}s of a
!!! full run, with a proportionally lower least number of inputs. This is a trial, not a full run.
EOF
fi
echo "== hardening checks passed"
