#!/usr/bin/env bash
# The Windows stage: installs what is missing, builds the libraries and Qt (once; it is cached
# outside the tree) for 64-bit Windows, builds the program into build/windows, runs every test
# program under ctest through Wine, checks that zumbrela-batch.exe writes the same files as the
# Linux zumbrela-batch, and makes the zip and starts the window from it on a virtual display.
# ZUMBRELA_WINDOWS_GUI=0 leaves Qt and the window out, for a quick look at the imaging core.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-windows-deps.sh
jobs=${ZUMBRELA_JOBS:-2}
gui=${ZUMBRELA_WINDOWS_GUI:-1}
started=$(date +%s)
stamp() { echo "== $1 ($(($(date +%s) - started)) s)"; }

stamp "libraries for Windows"
deps=$(nice -n 10 scripts/build-windows-libs.sh build/windows-deps | tail -1)
prefixes=$deps
if [ "$gui" = 1 ]; then
  stamp "Qt for Windows"
  qt=$(nice -n 10 scripts/build-windows-qt.sh | tail -1)
  prefixes="$deps;$qt"
fi

stamp "Windows build"
cmake --preset windows -DCMAKE_PREFIX_PATH="$prefixes" -DCMAKE_FIND_ROOT_PATH="$prefixes" \
  -DZUMBRELA_BUILD_GUI="$([ "$gui" = 1 ] && echo ON || echo OFF)" >/dev/null
nice -n 10 cmake --build --preset windows -j "$jobs"

# Wine: its own prefix in the build folder, quiet, no Mono or Gecko installers, the MinGW
# runtime (and Qt) on the DLL path, names passed as UTF-8.
export WINEPREFIX=$root/build/windows/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH="/usr/lib/gcc/x86_64-w64-mingw32/12-posix;/usr/x86_64-w64-mingw32/lib${qt:+;$qt/bin}"
export LANG=C.UTF-8
stamp "Wine prefix"
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true

stamp "Windows tests under Wine"
# A test program whose Wine start loses its wineserver connection ("recvmsg: Connection reset
# by peer", before a line of its own has run: seen twice in about 2,500 starts) gets one more
# start; a test that fails on its own fails both times.
ctest --preset windows -j "$jobs" --repeat until-pass:2

stamp "zumbrela-batch.exe against the Linux zumbrela-batch"
if [ ! -x build/release/cli/zumbrela-batch ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs" --target zumbrela-batch
fi
scripts/windows-crosscheck.sh "$root/build/release/cli/zumbrela-batch" \
  "$root/build/windows/cli/zumbrela-batch.exe" "$root/build/windows/crosscheck"
if [ "$gui" = 1 ]; then
  stamp "the Windows zip, unpacked and started"
  rm -f build/windows/zumbrela-*-windows-x86_64.zip
  (cd build/windows && cpack -G ZIP >/dev/null)
  scripts/check-windows-zip.sh build/windows/zumbrela-*-windows-x86_64.zip \
    build/windows/zip-start.png
fi
stamp "Windows stage done"
