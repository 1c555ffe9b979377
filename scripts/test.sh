#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the format check, the release suite,
# then the hardening stage (the same suite under AddressSanitizer/UBSan/LeakSanitizer, and every
# fuzz target on its kept crashers and its seeds), the Debian package, and the Windows stage
# (scripts/test-windows.sh: the cross build, its tests under Wine, the zip). A failing stage
# fails the run.
#
# ZUMBRELA_QUICK=1 stops after the release suite, for a quick look while working. It is not a
# test run: it says so on the way out, and it is refused when CI is set.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=${ZUMBRELA_QUICK:-0}
if [ "$quick" = 1 ] && [ -n "${CI:-}" ] && [ "${CI}" != false ]; then
  echo "test.sh: ZUMBRELA_QUICK=1 is refused under CI: CI runs every stage" >&2
  exit 1
fi

scripts/install-deps.sh
jobs=$(nproc)
# One release moment for the whole run, so that the .deb, the zip and the installer it makes
# carry one version (the Windows stage checks that they do).
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(date +%s)}

# Qt for Windows takes the longest of anything here and is needed only at the end; it starts
# now at the lowest priority, in the time the Linux stages leave a core idle (one fuzzer at a
# time, the package's tools). The Windows stage waits for it (the script takes a lock).
early_qt=
if [ "$quick" != 1 ]; then
  scripts/install-windows-deps.sh
  mkdir -p build
  setsid nice -n 19 scripts/build-windows-qt.sh >build/windows-qt.log 2>&1 &
  early_qt=$!
  trap '[ -n "$early_qt" ] && kill -- -"$early_qt" 2>/dev/null || true' EXIT
fi

echo "== format"
scripts/check-format.sh

echo "== release build and tests"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

if [ "$quick" = 1 ]; then
  cat >&2 <<'EOF'

!!! ZUMBRELA_QUICK=1: ONLY THE FORMAT CHECK AND THE RELEASE SUITE RAN.
!!! NOT RUN: the suite under AddressSanitizer/UBSan/LeakSanitizer, the kept crashers, and the
!!! fuzz targets (scripts/test-hardening.sh). This is not a passing test run.
EOF
  exit 0
fi

# Called through bash so that a lost run bit cannot turn the stage into a no-op.
bash scripts/test-hardening.sh
echo "== Debian package"
scripts/package-deb.sh
scripts/check-package.sh build/package/zumbrela_*.deb

echo "== Windows"
bash scripts/test-windows.sh
