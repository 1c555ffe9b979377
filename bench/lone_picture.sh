#!/usr/bin/env bash
# A lone large picture on every processor against one worker: zumbrela-batch --jobs N against
# --jobs 1 on the same file, in turns (farm-bench pairs them), for each type given, and checks
# that both wrote the same bytes. With N workers the pass lends its idle workers to the
# picture's bands; decoding stays on one thread.
#
#   bench/lone_picture.sh BATCH FOLDER [JOBS [RUNS]]
#
# FOLDER holds one folder per type (png, jpg, gif, bmp) with one picture each, e.g. made with
#   build/release/bench/zumbrela-write-pictures bmp 8000 6000 1 FOLDER/bmp
# JOBS defaults to every processor, RUNS to 5. Prints farm-bench's wall lines and the ratio
# A/B (A: JOBS workers, B: one); quote the median.
set -euo pipefail
[ $# -ge 2 ] || { sed -n 2,13p "$0" >&2; exit 2; }
batch=$(realpath "$1") folder=$2 jobs=${3:-$(nproc)} runs=${4:-5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for type in bmp jpg png gif; do
  [ -d "$folder/$type" ] || continue
  file=$(realpath "$(ls "$folder/$type"/* | head -n 1)")
  cat "$file" >/dev/null
  echo "== $type: $(basename "$file"), $jobs workers (A) against one (B)"
  one="rm -rf $out/one && mkdir $out/one && exec $batch --type $type --quality 60 --jobs 1 --output $out/one $file"
  many="rm -rf $out/many && mkdir $out/many && exec $batch --type $type --quality 60 --jobs $jobs --output $out/many $file"
  farm-bench -n "$runs" --timeout 600 --vs "sh -c '$one'" -- sh -c "$many" | grep -E 'wall'
  cmp "$out/one/$(basename "$file")" "$out/many/$(basename "$file")"
done
