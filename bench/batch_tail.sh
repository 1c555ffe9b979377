#!/usr/bin/env bash
# Times a batch of large pictures on every processor: two builds of zumbrela-batch (OLD and
# NEW) and the floor program (see the floor's own README) on the same files, in turns, and
# prints medians and the ratio new/old. A batch a little larger than the workers ends with a
# tail in which fewer pictures are left than workers; that tail is what this measures.
#
#   bench/batch_tail.sh OLD_BATCH NEW_BATCH FLOOR SET [RUNS [JOBS [WARM]]]
#
# SET holds one folder per type (png, jpg, gif, bmp), e.g. 20 pictures each made with
#   build/release/bench/zumbrela-write-pictures png 4000 3000 20 SET/png
# RUNS defaults to 5, JOBS (workers of both builds, threads of the floor) to every processor.
# WARM, when given, is zumbrela-warm-huge-pages (built with the benchmarks), run before every
# timed run, as bench/against_floor.sh does. The three programs take turns, the one that goes
# first changing from run to run. Per type: medians of wall seconds and peak memory, the
# ratio new/old of the wall times, and whether all three wrote the same bytes.
set -euo pipefail
[ $# -ge 4 ] || { sed -n 2,15p "$0" >&2; exit 2; }
old=$1 new=$2 floor=$3 set=$4 runs=${5:-5} jobs=${6:-$(nproc)} warm=${7:-}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One run of program WHO ("old", "new" or "floor") over the files: appends wall and peak KB.
measure() {
  local who=$1 type=$2
  shift 2
  rm -rf "$out/$who.pictures"
  mkdir "$out/$who.pictures"
  local command
  if [ "$who" = floor ]; then
    command=("$floor" -q 60 -j "$jobs" -o "$out/$who.pictures" "$@")
  else
    local batch=$old
    [ "$who" = new ] && batch=$new
    command=("$batch" --type "$type" --quality 60 --jobs "$jobs" --output "$out/$who.pictures" "$@")
  fi
  [ -z "$warm" ] || "$warm" 512
  local started=$EPOCHREALTIME
  /usr/bin/time -o "$out/time" -f '%M' "${command[@]}" >/dev/null 2>&1
  local ended=$EPOCHREALTIME
  awk -v from="$started" -v to="$ended" '{ printf "%.3f %s\n", to - from, $1 }' "$out/time" >>"$out/$who"
}

printf '%-4s %5s %8s %8s %8s %9s %9s %9s %9s %5s\n' type files old new floor new/old \
  old_MB new_MB floor_MB same
programs=(old new floor)
for type in png jpg gif bmp; do
  [ -d "$set/$type" ] || continue
  files=("$set/$type"/*)
  cat "${files[@]}" >/dev/null  # read once, so the first run does not pay for the disk
  : >"$out/old" && : >"$out/new" && : >"$out/floor"
  for run in $(seq "$runs"); do
    for i in 0 1 2; do
      measure "${programs[$(((run + i) % 3))]}" "$type" "${files[@]}"
    done
  done
  for who in old new floor; do
    for column in 1 2; do awk -v c=$column '{ print $c }' "$out/$who" | median; done |
      paste -sd' ' >"$out/$who.median"
  done
  read -r ow om <"$out/old.median"
  read -r nw nm <"$out/new.median"
  read -r fw fm <"$out/floor.median"
  # The batch keeps each source's name; the floor writes <stem>.jpg.
  same=yes
  diff -r "$out/old.pictures" "$out/new.pictures" >/dev/null || same=NO
  for file in "${files[@]}"; do
    name=$(basename "$file")
    cmp -s "$out/old.pictures/$name" "$out/floor.pictures/${name%.*}.jpg" || same=NO
  done
  printf '%-4s %5s %8s %8s %8s %9s %9.1f %9.1f %9.1f %5s\n' "$type" "${#files[@]}" "$ow" "$nw" "$fw" \
    "$(div "$nw" "$ow")" "$(div "$om" 1024)" "$(div "$nm" 1024)" "$(div "$fm" 1024)" "$same"
done
