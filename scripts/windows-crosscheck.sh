#!/usr/bin/env bash
# Converts a table of pictures of every type with the Linux zumbrela-batch and with
# zumbrela-batch.exe under Wine, from and into folders whose names are Chinese and have
# spaces, and fails unless both write the same files, byte for byte, and fail alike.
# Usage: windows-crosscheck.sh LINUX_BATCH WINDOWS_BATCH_EXE WORK_FOLDER
# Needs: Wine (with the MinGW runtime on WINEPATH, as scripts/test-windows.sh sets it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux_batch=$1
windows_batch=$2
work=$3
rm -rf "$work"
mkdir -p "$work"

# The pictures: every form each reader takes, made by the fuzz seed writer (libpng, libjpeg
# and our own GIF and BMP writers), so no outside file is needed.
c++ -std=c++20 -O1 "$root/fuzz/make_seeds.cpp" -lpng -ljpeg -o "$work/make_seeds"
"$work/make_seeds" "$work/seeds" >/dev/null

source_dir="$work/图片 来源"
mkdir -p "$source_dir"
declare -a table=()  # type|file
for kind in png gif bmp jpeg; do
  type=$kind
  [ "$kind" = jpeg ] && type=jpg
  i=0
  for seed in "$work/seeds/$kind"/*; do
    i=$((i + 1))
    # Names alternate between Chinese, spaces and both.
    case $((i % 3)) in
      0) name="图片$i.$type" ;;
      1) name="picture $i.$type" ;;
      2) name="照片 第$i张.$type" ;;
    esac
    cp "$seed" "$source_dir/$name"
    table+=("$type|$name")
  done
done

# One run per type and quality over all its files, in the same order for both; a file that
# fails stops both runs at the same place, which the exit status and the outputs show.
linux_out="$work/Linux 输出"
windows_out="$work/Windows 输出"
failures=0
runs=0
for type in png gif bmp jpg; do
  files=()
  for row in "${table[@]}"; do
    [ "${row%%|*}" = "$type" ] && files+=("$source_dir/${row#*|}")
  done
  for quality in 1 60 100; do
    runs=$((runs + 1))
    mkdir -p "$linux_out/$type $quality" "$windows_out/$type $quality"
    set +e
    "$linux_batch" --type "$type" --quality "$quality" --output "$linux_out/$type $quality" \
      "${files[@]}" >/dev/null 2>"$work/linux.err"
    linux_status=$?
    "${WINE:-/usr/lib/wine/wine64}" "$windows_batch" --type "$type" --quality "$quality" \
      --output "$windows_out/$type $quality" "${files[@]}" >/dev/null 2>"$work/windows.err"
    windows_status=$?
    set -e
    if [ "$linux_status" != "$windows_status" ]; then
      echo "DIFFERENT EXIT for $type at quality $quality: Linux $linux_status, Windows $windows_status"
      cat "$work/linux.err" "$work/windows.err"
      failures=$((failures + 1))
    fi
  done
done
if ! diff -r "$linux_out" "$windows_out"; then failures=$((failures + 1)); fi
converted=$(find "$linux_out" -type f | wc -l)
echo "${#table[@]} pictures in $runs runs: $converted files written, identical on both: $([ $failures -eq 0 ] && echo yes || echo NO)"
[ "$converted" -gt 0 ] && [ "$failures" -eq 0 ]
