#!/usr/bin/env bash
# How the time of a batch grows with its length on a fixed number of workers: one build of
# zumbrela-batch over the first N files of SET/TYPE for each N given, the lengths taking turns,
# and the median wall seconds of each. Were the work shared perfectly, a batch of N files with
# N >= JOBS would take N / JOBS times a batch of JOBS files; the last two columns give each
# batch's time over that of JOBS files, and that ideal. A batch close to its ideal has no tail
# left to win back by scheduling, only faster pictures.
#
#   bench/batch_scaling.sh BATCH SET TYPE JOBS "N ..." [RUNS [WARM]]
#
# e.g. bench/batch_scaling.sh build/release/cli/zumbrela-batch SET png 15 "1 5 10 15 20 25" 7
# RUNS defaults to 5. WARM, when given, is zumbrela-warm-huge-pages, run before every timed run,
# as bench/against_floor.sh does.
set -euo pipefail
[ $# -ge 5 ] || { sed -n 2,13p "$0" >&2; exit 2; }
batch=$1 set=$2 type=$3 jobs=$4 runs=${6:-5} warm=${7:-}
read -ra lengths <<<"$5"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

files=("$set/$type"/*)
for n in "${lengths[@]}"; do
  [ "$n" -le "${#files[@]}" ] || { echo "$set/$type holds ${#files[@]} files, not $n" >&2; exit 2; }
  : >"$out/$n"
done
cat "${files[@]}" >/dev/null  # read once, so the first run does not pay for the disk
count=${#lengths[@]}
for run in $(seq "$runs"); do
  for i in $(seq 0 $((count - 1))); do
    n=${lengths[$(((run + i) % count))]}
    rm -rf "$out/pictures" && mkdir "$out/pictures"
    [ -z "$warm" ] || "$warm" 512
    started=$EPOCHREALTIME
    "$batch" --type "$type" --quality 60 --jobs "$jobs" --output "$out/pictures" \
      "${files[@]:0:$n}" >/dev/null 2>&1
    ended=$EPOCHREALTIME
    awk -v from="$started" -v to="$ended" 'BEGIN { printf "%.4f\n", to - from }' >>"$out/$n"
  done
done

base=
for n in "${lengths[@]}"; do
  median <"$out/$n" >"$out/$n.median"
  [ "$n" != "$jobs" ] || base=$(cat "$out/$n.median")
done
printf '%-6s %8s %10s %10s\n' files wall "over_$jobs" ideal
for n in "${lengths[@]}"; do
  wall=$(cat "$out/$n.median")
  if [ -n "$base" ] && [ "$n" -ge "$jobs" ]; then
    printf '%-6s %8s %10s %10s\n' "$n" "$wall" "$(awk -v a="$wall" -v b="$base" 'BEGIN { printf "%.3f", a / b }')" \
      "$(awk -v a="$n" -v b="$jobs" 'BEGIN { printf "%.3f", a / b }')"
  else
    printf '%-6s %8s %10s %10s\n' "$n" "$wall" - -
  fi
done
