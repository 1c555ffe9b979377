#!/usr/bin/env bash
# Fails, naming the files, when any of our C++ strays from .clang-format. Run
# `scripts/check-format.sh --fix` to format them in place. Needs clang-format and git, and must
# run in a checkout: the files are git's (tracked, and new ones not ignored), and finding none
# fails, so that a check that looked at nothing never passes.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 1; }
listed=$(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' '*.cc' '*.hpp') || {
  echo "check-format: cannot list the files (git, and a checkout, are needed)" >&2
  exit 1
}
mapfile -t files < <(printf '%s\n' "$listed" | sed '/^$/d' | sort -u)
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no C++ files found in $(pwd); nothing was checked" >&2
  exit 1
fi
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
strays=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || strays+=("$f")
done
if [ ${#strays[@]} -ne 0 ]; then
  printf 'check-format: not formatted (run scripts/check-format.sh --fix):\n' >&2
  printf '  %s\n' "${strays[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
