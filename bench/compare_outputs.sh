#!/usr/bin/env bash
# Feeds every file of the given folders to two builds of zumbrela-batch as pictures of TYPE,
# at every quality listed, and compares what each run leaves: its exit status, its message and
# the bytes of the JPEG it writes. Prints each difference and a count; exits 1 if any differ.
#   bench/compare_outputs.sh TYPE OLD_BATCH NEW_BATCH "QUALITY..." FOLDER...
# Both runs use the same output folder name, so that messages naming it compare too.
set -uo pipefail
type=$1 old=$2 new=$3 qualities=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=0 runs=0 differ=0
run() {  # BATCH FILE QUALITY SIDE
  rm -rf "$work/out" && mkdir -p "$work/out"
  "$1" --type "$type" --quality "$3" --jobs 1 --output "$work/out" "$2" >"$work/$4.stdout" 2>"$work/$4.stderr"
  echo $? >"$work/$4.status"
  rm -rf "$work/$4.files" && mv "$work/out" "$work/$4.files"
}
for folder in "$@"; do
  for file in "$folder"/*; do
    [ -f "$file" ] || continue
    files=$((files + 1))
    for q in $qualities; do
      runs=$((runs + 1))
      run "$old" "$file" "$q" old
      run "$new" "$file" "$q" new
      for part in status stdout stderr; do
        if ! cmp -s "$work/old.$part" "$work/new.$part"; then
          echo "DIFFERENT $part: $file at quality $q"
          differ=$((differ + 1))
        fi
      done
      if ! diff -r "$work/old.files" "$work/new.files" >/dev/null; then
        echo "DIFFERENT output: $file at quality $q"
        differ=$((differ + 1))
      fi
    done
  done
done
echo "$files files, $runs runs each way, $differ differences"
[ "$differ" -eq 0 ]
