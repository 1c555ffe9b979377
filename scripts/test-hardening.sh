#!/usr/bin/env bash
# The hardening half of the test run, in named steps: the whole test suite under
# AddressSanitizer, UBSan and LeakSanitizer; then, for every fuzz target, replaying its kept
# crashers (tests/data/crashers/), fuzzing from its seeds and its kept corpus, and judging any
# input that ran over the time limit. Called by scripts/test.sh.
# Needs: what scripts/install-deps.sh installs (clang and its sanitizer runtimes among it).
#
# ZUMBRELA_FUZZ_SECONDS sets the time per target (45). Each target must also have run a set
# number of inputs in that time, so that a target that stalls, or a machine too slow to fuzz,
# fails instead of passing on a handful of runs. A shorter time, for a trial, lowers that number
# in proportion and says so; under CI a shorter time is refused.
#
# What a target's fuzzing finds worth keeping stays for the next run, in
# ~/.cache/zumbrela/fuzz-corpus/<target> (beside the Windows libraries; ZUMBRELA_CACHE moves
# it), trimmed to the inputs that add coverage: a machine that runs the suite often fuzzes
# deeper than the seeds. Removing the folder starts again from the seeds.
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
# 1891, reencode 1275; those counts include the seeds, at most 50). A machine of its own runs
# many times more, so load does not make this flake; a target that stalls, or that runs little
# beyond what it replays, fails. Replaying the kept corpus at start does not count: a large
# corpus must not stand in for fuzzing.
# png_fast, which reads every PNG both ways, is held to the PNG reader's count. encoder (every
# input encoded by libjpeg and by us) ran about 3000 in 45 s on a loaded fifteen-core machine,
# not yet on the two-core one: it is held to a twentieth of that.
declare -A least=([png]=5000 [png_fast]=5000 [gif]=500 [bmp]=500 [jpeg]=180 [reencode]=120
  [encoder]=150)

# One second per input, as in the long runs: an input that takes longer under the fuzzing
# limits is a hang to look at.
flags=(-timeout=1 -rss_limit_mb=2048 -malloc_limit_mb=32)

corpus_root=${ZUMBRELA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zumbrela}/fuzz-corpus
log=build/fuzz/last-run.log

# The whole test suite under the sanitizers (the preset gives them an exit status of their own).
sanitizer_suite() {
  echo "== sanitizer build and tests"
  cmake --preset sanitize >/dev/null
  cmake --build --preset sanitize -j "$jobs"
  ctest --preset sanitize -j "$jobs"
}

build_fuzzers() {
  echo "== fuzz build and seeds"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  scripts/make-fuzz-seeds.sh build/fuzz/seeds
}

# Every input kept after a past fault must pass. Each target replays its own folder only: the
# reencode target reads a type byte and a quality byte in front of the file, the reader targets
# read the file alone.
replay_crashers() {
  local target=$1 fuzzer=build/fuzz/fuzz/$1_fuzzer kept=tests/data/crashers/$1
  # png_fast reads the same files as the PNG reader, so it replays the PNG reader's folder.
  [ "$target" = png_fast ] && kept=tests/data/crashers/png
  if [ ! -d "$kept" ] || [ -z "$(ls -A "$kept")" ]; then
    echo "== $target: no kept crashers in $kept"
    return
  fi
  echo "== $target: replaying $kept ($(ls -A "$kept" | wc -l) files)"
  if ! "$fuzzer" "${flags[@]}" "$kept"/* >"$log" 2>&1; then
    cat "$log" >&2
    echo "$target: a kept crasher fails again" >&2
    exit 1
  fi
}

# libFuzzer's limit is wall-clock time, which a busy machine stretches. The input that ran over
# it is run again alone and its processor time judged against the same second: under it, the
# machine was busy, not the input; the input is set aside and said, and the caller fuzzes on
# (status 0). Otherwise the input is a hang (status 1).
judge_hang() {
  local target=$1 fuzzer=build/fuzz/fuzz/$1_fuzzer slow=$2 replay=0 cpu
  { TIMEFORMAT='%3U %3S'; time "$fuzzer" "${flags[@]/-timeout=1/-timeout=60}" "$slow" \
    >"$log.replay" 2>&1 || replay=$?; } 2>"$log.time"
  cpu=$(cat "$log.time")
  if [ "$replay" -eq 0 ] && awk -v t="$cpu" 'BEGIN { split(t, p, " "); exit !(p[1] + p[2] < 1) }'; then
    echo "!! $target: $slow took ${cpu/ /s user + }s of processor time alone, under the" \
      "1 s limit: the machine was busy, not the input; fuzzing goes on"
    mv "$slow" "$slow.busy-machine"
    return 0
  fi
  echo "$target: $slow run alone: exit $replay, ${cpu/ /s user + }s of processor time" >&2
  return 1
}

# A number from libFuzzer's log: `pattern` (a sed expression) picks it; empty when missing.
from_log() { sed -n "$1" "$log" | tail -n 1; }

# Fuzzes `target` for $seconds from its seeds and its kept corpus, into which libFuzzer adds
# what it finds; at least ${least[target]} new inputs (in proportion for a shorter trial).
fuzz_target() {
  local target=$1 fuzzer=build/fuzz/fuzz/$1_fuzzer corpus=$corpus_root/$1
  local artifacts=build/fuzz/artifacts/$1 need left units=0 started status run replayed slow
  need=$(( least[$target] * seconds / full_seconds ))
  [ "$seconds" -ge "$full_seconds" ] && need=${least[$target]}
  mkdir -p "$corpus"
  echo "== $target: fuzzing ${seconds}s from its seeds and $(ls -A "$corpus" | wc -l) kept" \
    "inputs ($corpus), at least $need new inputs"
  rm -rf "$artifacts" && mkdir -p "$artifacts"
  left=$seconds
  while [ "$left" -gt 0 ]; do
    started=$SECONDS
    status=0
    "$fuzzer" "${flags[@]}" -max_total_time="$left" -artifact_prefix="$artifacts/" \
      -print_final_stats=1 "$corpus" "build/fuzz/seeds/$target" >"$log" 2>&1 || status=$?
    run=$(from_log 's/^stat::number_of_executed_units: *\([0-9][0-9]*\)$/\1/p')
    replayed=$(from_log 's/^#\([0-9][0-9]*\)[[:space:]]*INITED.*/\1/p')
    # A fault met while replaying leaves no INITED line; the exit status tells of it below.
    if [ -z "$run" ] || { [ -z "$replayed" ] && [ "$status" -eq 0 ]; }; then
      cat "$log" >&2
      echo "$target: the fuzzer printed no count of executed inputs (exit $status)" >&2
      exit 1
    fi
    units=$(( units + run - ${replayed:-$run} ))
    left=$(( left - (SECONDS - started > 0 ? SECONDS - started : 1) ))
    [ "$status" -eq 0 ] && break
    slow=$(find "$artifacts" -maxdepth 1 -name 'timeout-*' -print -quit)
    if [ "$status" -eq 70 ] && [ -n "$slow" ] && judge_hang "$target" "$slow"; then continue; fi
    cat "$log" >&2
    echo "$target: the fuzzer found a fault (exit $status); the input is in $artifacts/" >&2
    exit 1
  done
  echo "$target: $units new inputs run"
  if [ "$units" -lt "$need" ]; then
    cat "$log" >&2
    echo "$target: only $units new inputs run in ${seconds}s, fewer than the $need required" >&2
    exit 1
  fi
}

# Trims the kept corpus to the inputs that add coverage, so that replaying it at the next start
# stays short. A failed trim keeps the corpus as it is: the fuzzing itself has been judged.
trim_corpus() {
  local target=$1 fuzzer=build/fuzz/fuzz/$1_fuzzer corpus=$corpus_root/$1
  local trimmed=$corpus_root/$1.trimmed.$$
  rm -rf "$trimmed" && mkdir -p "$trimmed"
  if "$fuzzer" "${flags[@]}" -merge=1 "$trimmed" "$corpus" >"$log.trim" 2>&1; then
    rm -rf "$corpus" && mv "$trimmed" "$corpus"
    echo "$target: $(ls -A "$corpus" | wc -l) inputs kept for the next run"
  else
    rm -rf "$trimmed"
    echo "!! $target: the kept corpus could not be trimmed (see $log.trim); kept as it is"
  fi
}

sanitizer_suite
build_fuzzers
mkdir -p "$corpus_root"
for target in png png_fast gif bmp jpeg reencode encoder; do
  replay_crashers "$target"
  # One run at a time per corpus, should two suites run on one machine.
  exec {lock}>"$corpus_root/$target.lock"
  flock "$lock"
  fuzz_target "$target"
  trim_corpus "$target"
  exec {lock}>&-
done

if [ "$seconds" -lt "$full_seconds" ]; then
  cat >&2 <<EOF

!!! ZUMBRELA_FUZZ_SECONDS=$seconds: each target fuzzed for less than the ${full_seconds}s of a
!!! full run, with a proportionally lower least number of inputs. This is a trial, not a full run.
EOF
fi
echo "== hardening checks passed"
