#!/usr/bin/env bash
# Times zumbrela-batch against the floor program (a plain C loop over the same libraries, see
# the floor's own README) on the same pictures, in turns, and prints medians and ratios.
#
#   bench/against_floor.sh FLOOR BATCH SET [RUNS [WARM]]
#
# SET holds one folder per type (png, jpg, gif, bmp), e.g. made with
#   build/release/bench/zumbrela-write-pictures png 4000 3000 10 SET/png
# Each type runs with one worker against the floor's one thread, then two against two, the
# two programs in turns, the one that goes first changing from run to run. Per
# line: medians of wall and CPU seconds, page faults and peak memory; ratios are ours over
# the floor's, and "speed-up" is one worker's wall time over two workers'.
# WARM, when given, is zumbrela-warm-huge-pages (built with the benchmarks), run before every
# timed run: each then finds huge pages freed a moment ago, as a run does after a run of its
# own, whatever the other program needed before it (see that program's opening comment).
set -euo pipefail
[ $# -ge 3 ] || { sed -n 2,16p "$0" >&2; exit 2; }
floor=$1 batch=$2 set=$3 runs=${4:-5} warm=${5:-}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }

# One run: wall, cpu, faults, peak KB.
measure() {
  rm -rf "$out/pictures"
  mkdir "$out/pictures"
  [ -z "$warm" ] || "$warm" 512
  # time's own wall clock counts hundredths, too coarse for a small set's two-worker runs.
  local started=$EPOCHREALTIME
  /usr/bin/time -o "$out/time" -f '%U %S %R %M' "$@" >/dev/null 2>&1
  local ended=$EPOCHREALTIME
  awk -v from="$started" -v to="$ended" \
    '{ printf "%.3f %.2f %s %s\n", to - from, $1 + $2, $3, $4 }' "$out/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-4s %-2s %8s %8s %8s %8s %7s %7s %9s %9s\n' type j wall cpu f.wall f.cpu faults f.faults peak_MB f.peak_MB
for type in png jpg gif bmp; do
  [ -d "$set/$type" ] || continue
  files=("$set/$type"/*)
  cat "${files[@]}" >/dev/null  # read once, so the first run does not pay for the disk
  for jobs in 1 2; do
    : >"$out/ours"
    : >"$out/floor"
    # Who goes first changes from run to run. On these machines a huge page that no run has
    # just freed costs about 2 ms a megabyte to touch, so in a fixed order whichever needs more
    # than the run before it freed pays for that every time (WARM evens it out altogether).
    run_ours() { measure "$batch" --type "$type" --quality 60 --jobs "$jobs" --output "$out/pictures" "${files[@]}" >>"$out/ours"; }
    run_floor() { measure "$floor" -q 60 -j "$jobs" -o "$out/pictures" "${files[@]}" >>"$out/floor"; }
    for run in $(seq "$runs"); do
      if [ $((run % 2)) = 1 ]; then run_ours; run_floor; else run_floor; run_ours; fi
    done
    for who in ours floor; do
      for column in 1 2 3 4; do
        awk -v c=$column '{ print $c }' "$out/$who" | median
      done | paste -sd' ' >"$out/$who.median"
    done
    read -r w c f p <"$out/ours.median"
    read -r fw fc ff fp <"$out/floor.median"
    printf '%-4s %-2s %8s %8s %8s %8s %7s %7s %9.1f %9.1f\n' "$type" "$jobs" "$w" "$c" "$fw" "$fc" "$f" "$ff" \
      "$(div "$p" "1024")" "$(div "$fp" "1024")"
    echo "$w $fw" >"$out/$type.$jobs"
  done
  read -r w1 fw1 <"$out/$type.1"
  read -r w2 fw2 <"$out/$type.2"
  printf '%-4s ratios: one worker %.2f wall; two workers %.2f wall; speed-up ours %.2fx, floor %.2fx\n' "$type" \
    "$(div "$w1" "$fw1")" "$(div "$w2" "$fw2")" "$(div "$w1" "$w2")" "$(div "$fw1" "$fw2")"
done
