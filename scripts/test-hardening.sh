#!/usr/bin/env bash
# The hardening half of the test run: the whole test suite under AddressSanitizer, UBSan and
# LeakSanitizer, then every fuzz target replaying the kept crashers and fuzzing its seeds
# briefly. Called by scripts/test.sh; ZUMBRELA_FUZZ_SECONDS sets the time per target (45).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
seconds=${ZUMBRELA_FUZZ_SECONDS:-45}

echo "== sanitizer build and tests"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

echo "== fuzz build and seeds"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
scripts/make-fuzz-seeds.sh build/fuzz/seeds >/dev/null

# Which kept crashers each target replays first (the reencode target takes the type byte and
# the quality byte in front of the file, so it replays its own folder only).
declare -A crashers=([png]=png [gif]=gif [bmp]=bmp [jpeg]=jpeg [reencode]=reencode)
log=build/fuzz/last-run.log
for target in png gif bmp jpeg reencode; do
  fuzzer=build/fuzz/fuzz/${target}_fuzzer
  kept=tests/data/crashers/${crashers[$target]}
  if [ -d "$kept" ] && [ -n "$(ls -A "$kept")" ]; then
    echo "== $target: replaying $kept"
    if ! "$fuzzer" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=32 "$kept"/* >"$log" 2>&1; then
      cat "$log" >&2
      echo "$target: a kept crasher fails again" >&2
      exit 1
    fi
  fi
  echo "== $target: fuzzing ${seconds}s"
  corpus=$(mktemp -d)
  # A slow machine must not turn into a false alarm, so the time-out here is generous; the
  # long runs use -timeout=1.
  status=0
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=32 \
    -artifact_prefix=build/fuzz/ -print_final_stats=1 "$corpus" "build/fuzz/seeds/$target" \
    >"$log" 2>&1 || status=$?
  rm -rf "$corpus"
  grep -E '^stat::number_of_executed_units' "$log" || true
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "$target: the fuzzer found a fault (exit $status); the input is in build/fuzz/" >&2
    exit 1
  fi
done
echo "== hardening checks passed"
