#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the format check, the release suite,
# the many-machines stage (zumbrela-batch's shares over a one-node Slurm cluster and GNU
# parallel, scripts/test-many-machines.sh), then the hardening stage (the same suite under AddressSanitizer/UBSan/LeakSanitizer, and every
# fuzz target on its kept crashers, its seeds and its kept corpus), the Debian package, and the
# Windows stage (scripts/test-windows.sh: the cross build, its tests under Wine, the zip). A
# failing stage fails the run.
# Needs: Debian 12 and its archive (for missing packages and the Windows stage's library
# sources); root, or sudo when a package is missing.
#
# ZUMBRELA_QUICK=1 stops after the release suite, for a quick look while working. It is not a
# test run: it says so on the way out, and it is refused when CI is set.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every stage is a script started by its run bit, as the scripts start one another; one that
# lost its run bit fails the run ("Permission denied") rather than being left out.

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
!!! NOT RUN: the hardening stage (the suite under AddressSanitizer/UBSan/LeakSanitizer, the kept
!!! crashers and the fuzz targets: scripts/test-hardening.sh), the many-machines stage
!!! (scripts/test-many-machines.sh), the Debian package and its checks (scripts/package-deb.sh,
!!! scripts/check-package.sh), and the Windows stage (the cross build,
!!! its tests under Wine and the zip: scripts/test-windows.sh). This is not a passing test run.
EOF
  exit 0
fi

echo "== many machines (a Slurm job array, GNU parallel)"
scripts/test-many-machines.sh build/release
echo "== hardening"
scripts/test-hardening.sh
echo "== Debian package"
scripts/package-deb.sh
scripts/check-package.sh build/package/zumbrela_*.deb

echo "== Windows"
scripts/test-windows.sh
