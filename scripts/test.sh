#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the release suite, the same suite
# under AddressSanitizer/UBSan/LeakSanitizer, each fuzz target briefly on its seeds, and the
# Windows cross build with its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

echo "== format"
scripts/check-format.sh

echo "== release build and tests"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

if [ "${ZUMBRELA_QUICK:-0}" = 1 ]; then exit 0; fi

if [ -x scripts/test-hardening.sh ]; then
  scripts/test-hardening.sh
fi

# The Windows cross build and its tests under Wine (scripts/test-windows.sh).
if [ -x scripts/test-windows.sh ]; then
  echo "== Windows build and tests under Wine"
  scripts/test-windows.sh
fi
