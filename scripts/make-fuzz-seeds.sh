#!/usr/bin/env bash
# Writes the fuzz targets' seed corpora with our own picture writers (no outside files):
# build/fuzz/seeds/<png|gif|bmp|jpeg|reencode>/, or the folder given, emptied first.
# Needs: clang (the "fuzz" preset, configured here when it is not yet).
# Usage: scripts/make-fuzz-seeds.sh [OUTPUT_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/fuzz/seeds}
[ -f build/fuzz/CMakeCache.txt ] || cmake --preset fuzz >/dev/null
cmake --build build/fuzz --target make_fuzz_seeds >/dev/null
rm -rf "$out"
build/fuzz/fuzz/make_fuzz_seeds "$out"
for d in "$out"/*/; do echo "$(ls "$d" | wc -l) seeds in $d"; done
